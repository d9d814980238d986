// SPDX-License-Identifier: Zlib
// The chunk machinery both readers run: the signature check and the routing
// of each chunk before the image data.  A reader brings its face: how it
// takes the chunks it reads its own way (the push reader gathers text as it
// arrives and skips unknown chunks through its input buffer).  The
// differences the two readers keep on purpose are the switch table of
// read/reader_switches.hpp (listed in doc/architecture.md, "Where the
// readers differ").
#pragma once

#include "core/records.hpp"

#include <cstdint>

#include "read/chunk.hpp"
#include "read/reader_switches.hpp"

namespace zedara {

// Reads into info->signature what the face has at hand of the signature
// bytes not yet seen (sig_bytes of them were), checks them and counts them
// as seen; true once all 8 have been.  The sequential face reads them all.
bool take_signature(png_context *ctx, png_info_record *info, const ReaderSwitches &face);

struct ReaderFace {
    // The reader of a chunk without special routing (ancillary or unknown).
    chunk_reader (*reader_for)(uint32_t tag);
};

// The sequential face: the ancillary readers' table, else png_handle_unknown.
extern const ReaderFace sequential_face;

// The push face's readers of the text chunks (tEXt, zTXt, iTXt; null for
// another type): the sequential readers' code on the push row of the switch
// table (handle_text.cpp).
chunk_reader push_text_reader_for(uint32_t tag);

enum class ChunkRoute {
    consumed,         // read or handed over; the next chunk header is due
    image_data,       // the first IDAT: its data are the image data
    kept_image_data,  // an IDAT the caller took over, consumed whole
    end,              // IEND
};

// One chunk before the image data, its header read and (but for the first
// IDAT, whose data are read as image data) its data at hand.
ChunkRoute route_chunk(png_context *ctx, png_info_record *info, uint32_t length,
                       const ReaderFace &face);

}  // namespace zedara
