// SPDX-License-Identifier: Zlib
// The information record: creation, destruction and freeing of owned items.
#include "core/context.hpp"

namespace {

// Creates, clears and releases information records, together with the blocks they point to. A kind
// of data is released only where both the caller's mask and the record's free_mask carry its bit,
// which is the test made here. png_destroy_info_struct goes through png_info_destroy and
// png_free_data, then hands the record itself back to the context's free_fn. png_data_freer
// changes free_mask beforehand, so a caller can keep or give up ownership.
bool owns(const png_info_record *info, uint32_t mask, uint32_t item) {
    return (mask & info->free_mask & item) != 0;
}

// With -1 the function calls itself once per entry, then drops the array. A single index releases
// that entry's key but leaves the slot and text_count as they are; an index out of range does
// nothing.
void free_text(png_context *ctx, png_info_record *info, int num) {
    if (num != -1) {
        if (info->text != nullptr && num >= 0 && num < info->text_count)
            zedara::free_and_null(ctx, info->text[num].key);
        return;
    }
    for (int i = 0; i < info->text_count; ++i) free_text(ctx, info, i);
    zedara::free_and_null(ctx, info->text);
    info->text_count = 0;
    info->text_capacity = 0;
}

void free_pcal(png_context *ctx, png_info_record *info) {
    zedara::free_and_null(ctx, info->pcal_purpose);
    zedara::free_and_null(ctx, info->pcal_units);
    // pcal_nparams is not reset below, so the null test on the array, not the count, guards the
    // loop.
    if (info->pcal_params != nullptr) {
        for (int i = 0; i < info->pcal_nparams; ++i)
            zedara::free_and_null(ctx, info->pcal_params[i]);
        zedara::free_and_null(ctx, info->pcal_params);
    }
    info->valid &= ~INFO_pCAL;
}

// INFO_sPLT is cleared only when the whole list goes; releasing one entry leaves the bit and the
// count alone.
void free_splt(png_context *ctx, png_info_record *info, int num) {
    if (num != -1) {
        if (info->suggested_palettes != nullptr && num >= 0 &&
            uint32_t(num) < info->suggested_palettes_count) {
            zedara::free_and_null(ctx, info->suggested_palettes[num].name);
            zedara::free_and_null(ctx, info->suggested_palettes[num].entries);
        }
        return;
    }
    if (info->suggested_palettes_count != 0) {
        for (uint32_t i = 0; i < info->suggested_palettes_count; ++i) free_splt(ctx, info, int(i));
        zedara::free_and_null(ctx, info->suggested_palettes);
        info->suggested_palettes_count = 0;
        info->suggested_palettes_capacity = 0;
    }
    info->valid &= ~INFO_sPLT;
}

// Same scheme as free_splt, but no valid bit goes with this list: the count alone says whether it
// has entries.
void free_unknowns(png_context *ctx, png_info_record *info, int num) {
    if (num != -1) {
        if (info->unknown_chunks != nullptr && num >= 0 &&
            uint32_t(num) < info->unknown_chunks_count)
            zedara::free_and_null(ctx, info->unknown_chunks[num].data);
        return;
    }
    if (info->unknown_chunks_count != 0) {
        for (uint32_t i = 0; i < info->unknown_chunks_count; ++i) free_unknowns(ctx, info, int(i));
        zedara::free_and_null(ctx, info->unknown_chunks);
        info->unknown_chunks_count = 0;
        info->unknown_chunks_capacity = 0;
    }
}

void free_rows(png_context *ctx, png_info_record *info) {
    if (info->rows != nullptr) {
        // The loop trusts height, so it must still match the number of row pointers the array was
        // built with.
        for (uint32_t row = 0; row < info->height; ++row)
            zedara::free_and_null(ctx, info->rows[row]);
        zedara::free_and_null(ctx, info->rows);
    }
    info->valid &= ~INFO_IDAT;
}

}  // namespace

extern "C" {

png_info_record *png_create_info_struct(png_context *ctx) {
    if (ctx == nullptr) return nullptr;
    // The record comes from the context's allocator because png_destroy_info_struct returns it
    // through the matching free_fn and mem_ptr.
    auto *info = static_cast<png_info_record *>(
        png_create_struct_2(STRUCT_TYPE_INFO, ctx->malloc_fn, ctx->mem_ptr));
    if (info != nullptr) png_info_init_3(&info, sizeof(png_info_record));
    return info;
}

void png_info_init_3(png_info_record **info_ptr, uint32_t info_size) {
    if (info_ptr == nullptr) return;
    png_info_record *info = *info_ptr;
    if (info == nullptr) return;
    // A caller whose record size is smaller than ours gets a replacement of full size. Both steps
    // use the standard allocator, so such a record must have come from malloc. The caller's
    // pointer is updated, and is null if the allocation fails.
    if (info_size < sizeof(png_info_record)) {
        png_destroy_struct(info);
        info = static_cast<png_info_record *>(png_create_struct(STRUCT_TYPE_INFO));
        *info_ptr = info;
        if (info == nullptr) return;
    }
    // Pointers are wiped without being released, so anything the record owns has to be freed
    // before this.
    std::memset(static_cast<void *>(info), 0, sizeof(png_info_record));
}

void png_info_destroy(png_context *ctx, png_info_record *info) {
    png_free_data(ctx, info, FREE_ALL, -1);
    // The keep list belongs to the context, not the record, yet it goes with whichever record is
    // destroyed first.
    if (ctx->keep_list_count != 0) {
        zedara::free_and_null(ctx, ctx->keep_list);
        ctx->keep_list_count = 0;
    }
    // info is a local copy here; passing the full size keeps png_info_init_3 from replacing the
    // record, a change the caller would not see.
    png_info_init_3(&info, sizeof(png_info_record));
}

void png_destroy_info_struct(png_context *ctx, png_info_record **info_ptr) {
    if (ctx == nullptr || info_ptr == nullptr || *info_ptr == nullptr) return;
    png_info_destroy(ctx, *info_ptr);
    png_destroy_struct_2(*info_ptr, ctx->free_fn, ctx->mem_ptr);
    *info_ptr = nullptr;
}

void png_data_freer(png_context *ctx, png_info_record *info, int freer, uint32_t mask) {
    if (ctx == nullptr || info == nullptr) return;
    // Only the bits in mask change: with free_mask 3 and mask 1, handing over to the user leaves
    // 2. An unknown freer warns and changes nothing.
    if (freer == DESTROY_WILL_FREE_DATA)
        info->free_mask |= mask;
    else if (freer == USER_WILL_FREE_DATA)
        info->free_mask &= ~mask;
    else
        png_warning(ctx, "Unknown freer parameter in png_data_freer");
}

// The context's palette, palette_alpha and palette_hist point into the
// record's arrays; they are dropped with the array so that nothing dangles.
void png_free_data(png_context *ctx, png_info_record *info, uint32_t mask, int num) {
    // num matters only to text, suggested palettes and unknown chunks; the other kinds are
    // released whole whatever its value.
    if (ctx == nullptr || info == nullptr) return;

    if (owns(info, mask, FREE_TEXT)) free_text(ctx, info, num);
    if (owns(info, mask, FREE_TRNS)) {
        if (info->palette_alpha != nullptr && ctx->palette_alpha == info->palette_alpha) {
            ctx->palette_alpha = nullptr;
            ctx->trans_count = 0;
        }
        zedara::free_and_null(ctx, info->palette_alpha);
        info->valid &= ~INFO_tRNS;
    }
    // The sCAL values are stored in the record itself, so there is no block to release.
    if (owns(info, mask, FREE_SCAL)) info->valid &= ~INFO_sCAL;
    if (owns(info, mask, FREE_PCAL)) free_pcal(ctx, info);
    if (owns(info, mask, FREE_ICCP)) {
        zedara::free_and_null(ctx, info->icc_name);
        zedara::free_and_null(ctx, info->icc_profile);
        info->valid &= ~INFO_iCCP;
    }
    if (owns(info, mask, FREE_SPLT)) free_splt(ctx, info, num);
    // This runs on every call, whatever mask and num ask for, and concerns the context rather than
    // the record.
    zedara::free_and_null(ctx, ctx->current_unknown.data);
    if (owns(info, mask, FREE_UNKN)) free_unknowns(ctx, info, num);
    if (owns(info, mask, FREE_HIST)) {
        if (info->hist != nullptr && ctx->palette_hist == info->hist) ctx->palette_hist = nullptr;
        zedara::free_and_null(ctx, info->hist);
        info->valid &= ~INFO_hIST;
    }
    if (owns(info, mask, FREE_PLTE)) {
        if (info->palette != nullptr && ctx->palette == info->palette) {
            ctx->palette = nullptr;
            ctx->num_palette = 0;
        }
        zedara::free_and_null(ctx, info->palette);
        info->valid &= ~INFO_PLTE;
        info->num_palette = 0;
    }
    if (owns(info, mask, FREE_ROWS)) free_rows(ctx, info);
    if (owns(info, mask, FREE_EXIF)) {
        zedara::free_and_null(ctx, info->exif);
        info->exif_length = 0;
        info->valid &= ~INFO_eXIf;
    }

    constexpr uint32_t list_kinds = FREE_TEXT | FREE_SPLT | FREE_UNKN;
    // After a single-entry release the list bits stay set so that the other entries can still be
    // freed. With mask FREE_TEXT | FREE_PLTE and num 2, the palette bit is cleared and the text
    // bit remains.
    if (num == -1)
        info->free_mask &= ~mask;
    else
        info->free_mask &= ~(mask & ~list_kinds);
}

}  // extern "C"
