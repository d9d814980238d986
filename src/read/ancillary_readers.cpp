// SPDX-License-Identifier: Zlib
// The one table of ancillary chunks that have a reader of their own, shared
// by the sequential and the push reader, and the readers a context was given
// by the layers above.
#include "core/context.hpp"
#include "read/chunk.hpp"

namespace zedara {
namespace {

constexpr ChunkReaderEntry ancillary_readers[] = {
    {tag_bKGD, png_handle_bKGD}, {tag_cHRM, png_handle_cHRM}, {tag_gAMA, png_handle_gAMA},
    {tag_hIST, png_handle_hIST}, {tag_oFFs, png_handle_oFFs}, {tag_pCAL, png_handle_pCAL},
    {tag_sCAL, png_handle_sCAL}, {tag_pHYs, png_handle_pHYs}, {tag_sBIT, png_handle_sBIT},
    {tag_sRGB, png_handle_sRGB}, {tag_iCCP, png_handle_iCCP}, {tag_sPLT, png_handle_sPLT},
    {tag_tEXt, png_handle_tEXt}, {tag_tIME, png_handle_tIME}, {tag_tRNS, png_handle_tRNS},
    {tag_zTXt, png_handle_zTXt}, {tag_iTXt, png_handle_iTXt}, {tag_cICP, handle_cICP},
    {tag_mDCV, handle_mDCV},     {tag_cLLI, handle_cLLI},     {tag_eXIf, handle_eXIf},
};

}  // namespace

chunk_reader ancillary_reader_for(uint32_t tag) {
    for (const ChunkReaderEntry &r : ancillary_readers)
        if (r.tag == tag) return r.read;
    return nullptr;
}

void add_chunk_readers(png_context *ctx, const ChunkReaderEntry *table, uint32_t count) {
    ctx->added_readers = table;
    ctx->added_reader_count = count;
}

chunk_reader added_reader_for(const png_context *ctx, uint32_t tag) {
    for (uint32_t i = 0; i < ctx->added_reader_count; ++i)
        if (ctx->added_readers[i].tag == tag) return ctx->added_readers[i].read;
    return nullptr;
}

}  // namespace zedara
