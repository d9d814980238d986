// SPDX-License-Identifier: Zlib
// The writer's public face: chunks of the information record in their fixed
// order, rows in, the end of the datastream, and the compression settings.
#include "animation/animation.hpp"
#include "core/adam7.hpp"
#include "core/context.hpp"
#include "write/whole_image_deflate.hpp"

namespace {

// Where a stored unknown chunk may come out.
enum class ChunkPosition { before_PLTE, after_PLTE, after_IDAT };

// A location holds the mode bits that were set at the point where the chunk belongs. A chunk with
// MODE_HAVE_PLTE but not MODE_HAVE_IDAT goes out at after_PLTE, for instance.
bool location_matches(uint8_t location, ChunkPosition position) {
    switch (position) {
        case ChunkPosition::before_PLTE: return !(location & (MODE_HAVE_PLTE | MODE_HAVE_IDAT));
        case ChunkPosition::after_PLTE:
            return (location & MODE_HAVE_PLTE) && !(location & MODE_HAVE_IDAT);
        case ChunkPosition::after_IDAT: return (location & MODE_AFTER_IDAT) != 0;
    }
    return false;
}

// Bit 5 of the fourth name byte is the safe-to-copy property of a PNG chunk: set in a lower-case
// letter, clear in an upper-case one. For tEXt the byte is 't' (0x74) and the result is true; for
// a name ending in 'T' (0x54) it is false.
bool safe_to_copy(const uint8_t *name) { return (name[3] & 0x20) != 0; }

// Called once for each of the three positions, from png_write_info_before_PLTE, png_write_info and
// png_write_end. Each call walks the whole list and picks out the chunks for its position, so
// chunks that share a position keep their order in the record.
void write_unknown_chunks(png_context *ctx, const png_info_record *info, ChunkPosition position) {
    for (uint32_t i = 0; i < info->unknown_chunks_count; ++i) {
        const png_unknown_record &chunk = info->unknown_chunks[i];
        int keep = png_handle_as_unknown(ctx, chunk.name);
        if (keep == HANDLE_CHUNK_NEVER) continue;
        // A location of 0 means that no position was recorded. It has to be tested here, because
        // location_matches alone would accept 0 for before_PLTE.
        if (chunk.location == 0 || !location_matches(chunk.location, position)) continue;
        // A chunk that is not safe to copy may depend on image data that has since changed, so it
        // needs an explicit request: HANDLE_CHUNK_ALWAYS for its name, or the context-wide flag.
        if (!safe_to_copy(chunk.name) && keep != HANDLE_CHUNK_ALWAYS &&
            !(ctx->flags & FLAG_KEEP_UNSAFE_CHUNKS))
            continue;
        if (position == ChunkPosition::before_PLTE && chunk.size == 0)
            png_warning(ctx, "Writing zero-length unknown chunk");
        png_write_chunk(ctx, chunk.name, chunk.data, chunk.size);
    }
}

// Writes each entry not yet written and marks it so it is written once.
void write_text_entries(png_context *ctx, png_info_record *info) {
    for (int32_t i = 0; i < info->text_count; ++i) {
        png_text_entry &entry = info->text[i];
        // Read before the entry is marked. The _WR marks match none of the three branches, so an
        // entry written by png_write_info is passed over when png_write_end gets the same record.
        int32_t code = entry.compression;
        if (code > TEXT_COMPRESSION_zTXt) {
            png_write_iTXt(ctx, code, entry.key, entry.lang, entry.lang_key, entry.text);
            entry.compression = TEXT_COMPRESSION_NONE_WR;
        } else if (code == TEXT_COMPRESSION_zTXt) {
            png_write_zTXt(ctx, entry.key, entry.text, 0, TEXT_COMPRESSION_zTXt);
            entry.compression = TEXT_COMPRESSION_zTXt_WR;
        } else if (code == TEXT_COMPRESSION_NONE) {
            png_write_tEXt(ctx, entry.key, entry.text, 0);
            entry.compression = TEXT_COMPRESSION_NONE_WR;
        }
    }
}

void write_palette_alpha(png_context *ctx, png_info_record *info) {
    // For palette images the alpha values are in tRNS and not in the rows, so the inversion
    // request must be applied here as well. It is done in place: afterwards the record itself
    // holds the complemented values, for example 255 where the caller had put 0.
    if ((ctx->transformations & XFORM_INVERT_ALPHA) && info->color_type == COLOR_TYPE_PALETTE &&
        info->palette_alpha != nullptr) {
        for (uint32_t j = 0; j < info->trans_count; ++j)
            info->palette_alpha[j] = uint8_t(~info->palette_alpha[j]);
    }
    png_write_tRNS(ctx, info->palette_alpha, &info->transparent_color, info->trans_count,
                   info->color_type);
}

bool row_outside_pass(const png_context *ctx) {
    return !zedara::adam7_pass_has_row(ctx->pass, ctx->row_number, ctx->width);
}

// Rebuilt for each row because the row steps edit row_info as they go; png_do_pack, for one,
// lowers the depth and rowbytes. Ten pixels of three 8-bit channels give a pixel_depth of 24 and
// 30 rowbytes.
void describe_caller_row(png_context *ctx) {
    png_row_desc &row = ctx->row_info;
    row.width = ctx->write_pass_width;
    row.color_type = ctx->color_type;
    row.bit_depth = ctx->caller_bit_depth;
    row.channels = ctx->caller_channels;
    row.pixel_depth = uint8_t(row.bit_depth * row.channels);
    row.rowbytes = PNG_ROWBYTES(row.pixel_depth, row.width);
}

// True when the image is interlaced and splitting it into passes was requested. Without that
// request png_write_row neither skips rows nor thins out columns, so an interlaced image must then
// arrive as rows already reduced to their pass.
bool library_interlaces(const png_context *ctx) {
    return ctx->interlaced && (ctx->transformations & XFORM_INTERLACE);
}

}  // namespace

extern "C" {

void png_write_info_before_PLTE(png_context *ctx, png_info_record *info) {
    // The mode bit makes a second call do nothing. A caller can therefore write this part first,
    // add something of its own, and then call png_write_info, which calls this function again.
    if (ctx == nullptr || info == nullptr || (ctx->mode & MODE_WROTE_INFO_BEFORE_PLTE)) return;

    png_write_sig(ctx);
    // If the PNG signature is in the stream, the MNG extensions are turned off before IHDR and the
    // rows are written. That also disables the intrapixel step in png_write_row, which tests
    // mng_features.
    if ((ctx->mode & MODE_HAVE_SIGNATURE) && ctx->mng_features != 0) {
        png_warning(ctx, "MNG features are not allowed in a PNG datastream");
        ctx->mng_features = 0;
    }
    png_write_IHDR(ctx, info->width, info->height, info->bit_depth, info->color_type,
                   info->compression_type, info->filter_type, info->interlace_type);

    // PNG requires the colour space chunks and sBIT to precede PLTE, so they are written here and
    // not in png_write_info.
    if (info->valid & INFO_gAMA) png_write_gAMA(ctx, double(info->gamma));
    if (info->valid & INFO_sRGB) png_write_sRGB(ctx, info->srgb_intent);
    if (info->valid & INFO_iCCP)
        png_write_iCCP(ctx, info->icc_name, 0, info->icc_profile, int(info->icc_length));
    if (info->valid & INFO_sBIT) png_write_sBIT(ctx, &info->significant_bits, info->color_type);
    if (info->valid & INFO_cHRM) {
        const float *c = info->chrm;
        png_write_cHRM(ctx, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    zedara::write_png3_before_PLTE(ctx, info);
    if (info->unknown_chunks_count != 0)
        write_unknown_chunks(ctx, info, ChunkPosition::before_PLTE);

    // Set last, once the whole group is out. png_write_row tests this bit at the first row and
    // raises an error if it is missing.
    ctx->mode |= MODE_WROTE_INFO_BEFORE_PLTE;
}

void png_write_info(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr) return;
    png_write_info_before_PLTE(ctx, info);

    // A palette is written for whatever colour type has one marked valid, but its absence is an
    // error just for palette images, whose pixels are indices into it.
    if (info->valid & INFO_PLTE)
        png_write_PLTE(ctx, info->palette, info->num_palette);
    else if (info->color_type == COLOR_TYPE_PALETTE)
        png_error(ctx, "Valid palette required for paletted images");

    zedara::write_png3_before_IDAT(ctx, info);
    // tRNS, bKGD and hIST can refer to palette entries, and PNG places them after PLTE and before
    // IDAT.
    if (info->valid & INFO_tRNS) write_palette_alpha(ctx, info);
    if (info->valid & INFO_bKGD) png_write_bKGD(ctx, &info->background, info->color_type);
    if (info->valid & INFO_hIST) png_write_hIST(ctx, info->hist, info->num_palette);
    if (info->valid & INFO_oFFs)
        png_write_oFFs(ctx, info->x_offset, info->y_offset, info->offset_unit);
    if (info->valid & INFO_pCAL)
        png_write_pCAL(ctx, info->pcal_purpose, info->pcal_x0, info->pcal_x1, info->pcal_type,
                       info->pcal_nparams, info->pcal_units, info->pcal_params);
    if (info->valid & INFO_sCAL)
        png_write_sCAL(ctx, info->scal_unit, info->scal_width, info->scal_height);
    if (info->valid & INFO_pHYs)
        png_write_pHYs(ctx, info->x_pixels_per_unit, info->y_pixels_per_unit, info->phys_unit);
    if (info->valid & INFO_tIME) {
        png_write_tIME(ctx, &info->time_stamp);
        // Remembered so that png_write_end does not write a second tIME when it is given the same
        // record.
        ctx->mode |= MODE_WROTE_tIME;
    }
    if (info->valid & INFO_sPLT) {
        for (uint32_t i = 0; i < info->suggested_palettes_count; ++i)
            png_write_sPLT(ctx, &info->suggested_palettes[i]);
    }
    write_text_entries(ctx, info);
    if (info->unknown_chunks_count != 0) write_unknown_chunks(ctx, info, ChunkPosition::after_PLTE);
}

void png_write_row(png_context *ctx, uint8_t *row) {
    if (ctx == nullptr) return;
    // Row 0 of pass 0 marks the start of the image. The row machinery is set up here, after the
    // header chunks, so settings made between png_write_info and the first row can still count.
    if (ctx->row_number == 0 && ctx->pass == 0) {
        if (!(ctx->mode & MODE_WROTE_INFO_BEFORE_PLTE))
            png_error(ctx, "png_write_info was never called before png_write_row");
        png_write_start_row(ctx);
    }
    // With library interlacing the caller hands over the full image in each pass. A row that the
    // current pass does not contain is still counted through png_write_finish_row, which keeps
    // row_number and pass in step with the caller's loop.
    if (library_interlaces(ctx) && ctx->pass <= 6 && row_outside_pass(ctx)) {
        png_write_finish_row(ctx);
        return;
    }

    describe_caller_row(ctx);
    // Byte 0 of row_buf is kept for the filter type, so pixels start at offset 1. Working on a
    // copy leaves the caller's row untouched by the in-place steps below.
    std::memcpy(ctx->row_buf + 1, row, ctx->row_info.rowbytes);

    // Passes count from 0, and the last one, pass 6, takes every column of its rows, so there is
    // nothing to thin out.
    if (library_interlaces(ctx) && ctx->pass <= 5) {
        png_do_write_interlace(&ctx->row_info, ctx->row_buf + 1, ctx->pass);
        // An image can be too narrow for a pass: pass 1 starts at column 4, so a width of 3 leaves
        // no pixels. Such a row is counted but not filtered or written.
        if (ctx->row_info.width == 0) {
            png_write_finish_row(ctx);
            return;
        }
    }
    // Runs after the column selection, so the transformations handle just the pixels of this pass.
    // They also update row_info, from which the filter step takes the final row length.
    if (ctx->transformations != 0) png_do_write_transformations(ctx);
    if ((ctx->mng_features & MNG_ALLOW_FILTER_64) && ctx->filter_type == 64)
        png_do_write_intrapixel(&ctx->row_info, ctx->row_buf + 1);

    png_write_find_filter(ctx, &ctx->row_info);
    // Rows that returned early above do not reach this call, so with library interlacing the
    // callback runs less often than png_write_row.
    if (ctx->write_row_fn != nullptr) ctx->write_row_fn(ctx, ctx->row_number, ctx->pass);
}

void png_write_rows(png_context *ctx, uint8_t **rows, uint32_t count) {
    if (ctx == nullptr || rows == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) png_write_row(ctx, rows[i]);
}

void png_write_image(png_context *ctx, uint8_t **rows) {
    if (ctx == nullptr || rows == nullptr) return;
    int passes = png_set_interlace_handling(ctx);
    zedara::whole_image_request(ctx);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < ctx->height; ++i) {
            png_write_row(ctx, rows[i]);
            // The offer is made once, after the first row has passed through png_write_row and so
            // through png_write_start_row. If the whole-image writer accepts, the loop stops
            // feeding the remaining rows of this pass one at a time.
            if (i == 0 && pass == 0 && zedara::whole_image_take_rows(ctx, rows)) break;
        }
    }
    zedara::whole_image_withdraw(ctx);
}

void png_write_end(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr) return;
    if (!(ctx->mode & MODE_HAVE_IDAT)) png_error(ctx, "No IDATs written into file");
    zedara::check_animation_complete(ctx);
    if (info != nullptr) {
        if ((info->valid & INFO_tIME) && !(ctx->mode & MODE_WROTE_tIME))
            png_write_tIME(ctx, &info->time_stamp);
        // Text added to the record after png_write_info comes out here, behind the image data;
        // entries already written carry their mark and are skipped.
        write_text_entries(ctx, info);
        if (info->unknown_chunks_count != 0)
            write_unknown_chunks(ctx, info, ChunkPosition::after_IDAT);
    }
    ctx->mode |= MODE_AFTER_IDAT;
    png_write_IEND(ctx);
}

void png_write_png(png_context *ctx, png_info_record *info, int transforms) {
    if (ctx == nullptr || info == nullptr) return;
    png_write_info(ctx, info);

    // Requests in the order their row steps expect them.
    constexpr int invert_mono = 0x0020, shift = 0x0040, packing = 0x0004, swap_alpha = 0x0100,
                  strip_filler_after = 0x1000, strip_filler_before = 0x0800, bgr = 0x0080,
                  swap_endian = 0x0200, packswap = 0x0008, invert_alpha = 0x0400;
    if (transforms & invert_mono) png_set_invert_mono(ctx);
    // The shift amounts come from the record's significant bits, so the request has no effect
    // unless sBIT is valid.
    if ((transforms & shift) && (info->valid & INFO_sBIT))
        png_set_shift(ctx, &info->significant_bits);
    if (transforms & packing) png_set_packing(ctx);
    if (transforms & swap_alpha) png_set_swap_alpha(ctx);
    // If both filler bits are set, the "after" form wins.
    if (transforms & strip_filler_after)
        png_set_filler(ctx, 0, 1);
    else if (transforms & strip_filler_before)
        png_set_filler(ctx, 0, 0);
    if (transforms & bgr) png_set_bgr(ctx);
    if (transforms & swap_endian) png_set_swap(ctx);
    if (transforms & packswap) png_set_packswap(ctx);
    if (transforms & invert_alpha) png_set_invert_alpha(ctx);

    if ((info->valid & INFO_IDAT) && info->rows != nullptr) png_write_image(ctx, info->rows);
    // Runs even when there were no rows to write; png_write_end then raises its error unless IDAT
    // data has already gone out.
    png_write_end(ctx, info);
}

void png_set_compression_level(png_context *ctx, int level) {
    if (ctx == nullptr) return;
    // The flag is what marks the level as the caller's choice. The value alone could not, since 0
    // is a valid zlib level. The setters below follow the same pattern.
    ctx->flags |= FLAG_ZLIB_CUSTOM_LEVEL;
    ctx->comp_level = level;
}

void png_set_compression_mem_level(png_context *ctx, int mem_level) {
    if (ctx == nullptr) return;
    ctx->flags |= FLAG_ZLIB_CUSTOM_MEM_LEVEL;
    ctx->comp_mem_level = mem_level;
}

void png_set_compression_strategy(png_context *ctx, int strategy) {
    if (ctx == nullptr) return;
    ctx->flags |= FLAG_ZLIB_CUSTOM_STRATEGY;
    ctx->comp_strategy = strategy;
}

void png_set_compression_window_bits(png_context *ctx, int window_bits) {
    if (ctx == nullptr) return;
    // The argument is the base-2 logarithm of the window size: 15 stands for 32768 bytes and 8 for
    // 256.
    if (window_bits > 15) {
        png_warning(ctx, "Only compression windows <= 32k supported by PNG");
    } else if (window_bits < 8) {
        png_warning(ctx, "Only compression windows >= 256 supported by PNG");
    } else if (window_bits == 8) {
        png_warning(ctx, "Compression window is being reset to 512");
        // 2 to the power 9 is the 512 bytes named in the warning.
        window_bits = 9;
    }
    ctx->flags |= FLAG_ZLIB_CUSTOM_WINDOW_BITS;
    ctx->comp_window_bits = window_bits;
}

void png_set_compression_method(png_context *ctx, int method) {
    if (ctx == nullptr) return;
    if (method != Z_DEFLATED) png_warning(ctx, "Only compression method 8 is supported by PNG");
    ctx->flags |= FLAG_ZLIB_CUSTOM_METHOD;
    ctx->comp_method = method;
}

void png_set_write_status_fn(png_context *ctx, png_row_status_cb write_row_fn) {
    if (ctx == nullptr) return;
    // Null switches the callback off, as png_write_row tests the pointer before calling.
    ctx->write_row_fn = write_row_fn;
}

void png_set_write_user_transform_fn(png_context *ctx,
                                     png_user_transform_cb write_user_transform_fn) {
    if (ctx == nullptr) return;
    // The bit is set even for a null function, which is why png_do_write_transformations checks
    // the pointer as well as the bit.
    ctx->transformations |= XFORM_USER_TRANSFORM;
    ctx->write_user_transform_fn = write_user_transform_fn;
}

}  // extern "C"
