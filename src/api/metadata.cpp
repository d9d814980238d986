// SPDX-License-Identifier: Zlib
// Metadata between the information record and a zedara_image: gamma, colour, profile, texts, Exif.
#include "api/metadata.hpp"

#include <cstdlib>
#include <cstring>

namespace zedara::api {
namespace {

// Counts the terminator, so an empty string takes one byte and null takes none.
size_t text_size(const char *t) { return t == nullptr ? 0 : std::strlen(t) + 1; }

// Hands out consecutive pieces of one block sized beforehand.
struct Bump {
    uint8_t *at;
    // Copies n bytes and moves on without any padding, so only byte and character data may follow
    // the text table. With n at 0 nothing is read from `from`, which may then be null.
    void *bytes(const void *from, size_t n) {
        void *p = at;
        if (n != 0) std::memcpy(at, from, n);
        at += n;
        return p;
    }
    const char *text(const char *t) {
        return t == nullptr ? nullptr : static_cast<const char *>(bytes(t, std::strlen(t) + 1));
    }
};

void collect_header(Session *s, zedara_image *image) {
    png_context *ctx = s->ctx;
    png_info_record *info = s->info;
    image->width = png_get_image_width(ctx, info);
    image->height = png_get_image_height(ctx, info);
    image->color_type = png_get_color_type(ctx, info);
    image->bit_depth = png_get_bit_depth(ctx, info);
    image->interlaced = png_get_interlace_type(ctx, info) != PNG_INTERLACE_NONE;
    uint32_t frames = 0, plays = 0;
    // A file without acTL counts as one frame, so the caller never has to treat a still image as
    // having none.
    image->frame_count = png_get_acTL(ctx, info, &frames, &plays) ? frames : 1;
}

// Bits are only added to `has`, never cleared, so the image must arrive with it zeroed, as the
// reader's calloc does. A field whose bit stays unset carries no value from the file.
void collect_scalars(Session *s, zedara_image *image) {
    png_context *ctx = s->ctx;
    png_info_record *info = s->info;
    if (png_get_gAMA(ctx, info, &image->gamma)) image->has |= ZEDARA_HAS_GAMMA;
    if (png_get_sRGB(ctx, info, &image->srgb_intent)) image->has |= ZEDARA_HAS_SRGB;
    uint8_t *c = image->cicp;
    if (png_get_cICP(ctx, info, &c[0], &c[1], &c[2], &c[3])) image->has |= ZEDARA_HAS_CICP;
    double *m = image->chromaticities;
    // The eight values are x, y pairs for white, red, green and blue; apply_metadata passes them
    // back in the same order.
    if (png_get_cHRM(ctx, info, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7]))
        image->has |= ZEDARA_HAS_CHRM;
    if (png_get_pHYs(ctx, info, &image->phys_x, &image->phys_y, &image->phys_unit))
        image->has |= ZEDARA_HAS_PHYS;
}

}  // namespace

void collect_metadata(Session *s, zedara_image *image, void **block) {
    png_context *ctx = s->ctx;
    png_info_record *info = s->info;
    collect_header(s, image);
    collect_scalars(s, image);

    char *icc_name = nullptr;
    int icc_compression = 0;
    uint8_t *icc = nullptr, *exif = nullptr;
    uint32_t icc_size = 0, exif_size = 0;
    png_text_entry *texts = nullptr;
    int text_count = 0;
    // The null and zero starting values stand for an absent chunk and are what the tests further
    // down look at. The pointers obtained here belong to the record, hence the copies.
    png_get_iCCP(ctx, info, &icc_name, &icc_compression, &icc, &icc_size);
    png_get_eXIf(ctx, info, &exif, &exif_size);
    png_get_text(ctx, info, &texts, &text_count);

    size_t total =
        size_t(text_count) * sizeof(zedara_text) + icc_size + exif_size + text_size(icc_name);
    for (int i = 0; i < text_count; ++i)
        total += text_size(texts[i].key) + text_size(texts[i].text) + text_size(texts[i].lang) +
                 text_size(texts[i].lang_key);
    // With nothing to copy, *block is left as it was, and so are the text, profile and Exif fields
    // of the image.
    if (total == 0) return;
    *block = std::malloc(total);
    if (*block == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");

    // zedara_text first: the block is aligned for it.
    Bump bump{static_cast<uint8_t *>(*block)};
    // The table of texts takes the front of the block, followed by the strings of each text in
    // turn, the profile, its name and the Exif data. One free of the block releases them all.
    auto *out = reinterpret_cast<zedara_text *>(bump.at);
    bump.at += size_t(text_count) * sizeof(zedara_text);
    for (int i = 0; i < text_count; ++i) {
        const png_text_entry &t = texts[i];
        out[i].key = bump.text(t.key);
        out[i].text = bump.text(t.text ? t.text : "");
        out[i].language = bump.text(t.lang);
        out[i].translated_key = bump.text(t.lang_key);
        // The engine's single compression value is split into two flags: the iTXt constants are
        // the highest ones, and either zTXt constant means compressed. apply_metadata joins the
        // flags again.
        out[i].international = t.compression >= PNG_ITXT_COMPRESSION_NONE;
        out[i].compressed = t.compression == PNG_TEXT_COMPRESSION_zTXt ||
                            t.compression == PNG_ITXT_COMPRESSION_zTXt;
    }
    // Without texts, `out` would point at the profile or Exif bytes, so the caller gets null.
    image->texts = text_count ? out : nullptr;
    image->text_count = size_t(text_count);
    if (icc != nullptr) {
        image->icc_profile = static_cast<const uint8_t *>(bump.bytes(icc, icc_size));
        image->icc_profile_size = icc_size;
        image->icc_name = bump.text(icc_name);
        image->has |= ZEDARA_HAS_ICC;
    }
    if (exif != nullptr) {
        image->exif = static_cast<const uint8_t *>(bump.bytes(exif, exif_size));
        image->exif_size = exif_size;
        image->has |= ZEDARA_HAS_EXIF;
    }
}

// Only fields whose bit is set in `has` are passed on; a profile or Exif bit with a null pointer
// is ignored without an error. Must run before the record is written out as chunks.
void apply_metadata(Session *s, const zedara_image *image, void **scratch) {
    png_context *ctx = s->ctx;
    png_info_record *info = s->info;
    const uint32_t has = image->has;
    if (has & ZEDARA_HAS_GAMMA) png_set_gAMA(ctx, info, image->gamma);
    if (has & ZEDARA_HAS_SRGB) png_set_sRGB(ctx, info, image->srgb_intent);
    if (has & ZEDARA_HAS_CICP) {
        const uint8_t *c = image->cicp;
        png_set_cICP(ctx, info, c[0], c[1], c[2], c[3]);
    }
    if (has & ZEDARA_HAS_CHRM) {
        const double *m = image->chromaticities;
        png_set_cHRM(ctx, info, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
    }
    if (has & ZEDARA_HAS_PHYS)
        png_set_pHYs(ctx, info, image->phys_x, image->phys_y, image->phys_unit);
    if ((has & ZEDARA_HAS_ICC) && image->icc_profile != nullptr) {
        // Checked before the cast to 32 bits, which would otherwise silently shorten a larger
        // size.
        if (image->icc_profile_size > 0x7FFFFFFFu)
            fail(s, ZEDARA_ERROR_INVALID_ARGUMENT, "ICC profile too large");
        // The iCCP chunk needs a name, so a profile without one gets a generic one.
        png_set_iCCP(ctx, info, image->icc_name ? image->icc_name : "ICC profile", 0,
                     image->icc_profile, uint32_t(image->icc_profile_size));
    }
    if ((has & ZEDARA_HAS_EXIF) && image->exif != nullptr) {
        if (image->exif_size > 0x7FFFFFFFu)
            fail(s, ZEDARA_ERROR_INVALID_ARGUMENT, "Exif block too large");
        png_set_eXIf(ctx, info, image->exif, uint32_t(image->exif_size));
    }
    if (image->text_count == 0 || image->texts == nullptr) return;
    // Bounds the size of the entry array, and with it the count, which is narrowed to int for
    // png_set_text.
    if (image->text_count > 0x7FFFFFFF / sizeof(png_text_entry))
        fail(s, ZEDARA_ERROR_INVALID_ARGUMENT, "Too many texts");
    *scratch = std::calloc(image->text_count, sizeof(png_text_entry));
    // The array is already stored in *scratch, so the owner can still free it when a later step
    // fails.
    if (*scratch == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    auto *entries = static_cast<png_text_entry *>(*scratch);
    for (size_t i = 0; i < image->text_count; ++i) {
        const zedara_text &t = image->texts[i];
        png_text_entry &e = entries[i];
        // Reverses the split made in collect_metadata: international and compressed gives the iTXt
        // zTXt constant, neither gives plain tEXt.
        e.compression =
            t.international
                ? (t.compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE)
                : (t.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE);
        // The entries borrow the caller's strings without copying them; the casts only fit the
        // engine's non-const fields.
        e.key = const_cast<char *>(t.key);
        e.text = const_cast<char *>(t.text);
        e.lang = const_cast<char *>(t.language);
        e.lang_key = const_cast<char *>(t.translated_key);
    }
    png_set_text(ctx, info, entries, int(image->text_count));
}

}  // namespace zedara::api
