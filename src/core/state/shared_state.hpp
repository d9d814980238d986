// SPDX-License-Identifier: Zlib
// The context's records that readers and writer share: the mode, flag and
// transformation words, the image as its header and palette describe it,
// the walk through rows and passes, the chunk in flight and the zlib stream.
// Owner: none alone; src/read/ and src/write/ set them from the datastream
// or the caller's record, src/transform/ and src/animation/ read them.
#pragma once

#include <zedara/png.h>

namespace zedara {

// Bit words (MODE_*, FLAG_*, XFORM_* in core/records.hpp) and the MNG
// features the caller permits (png_permit_mng_features).
struct ContextWords {
    uint32_t mode;
    uint32_t flags;
    uint32_t transformations;
    uint32_t mng_features;
};

// The image header, read from IHDR or written to it.
struct ImageHeader {
    uint32_t width;
    uint32_t height;
    uint32_t rowbytes;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t pixel_depth;
    uint8_t channels;
    uint8_t interlaced;
    uint8_t filter_type;
    uint8_t compression_type;
};

// The palette and transparency the reader found (PLTE, tRNS, hIST) for the
// transforms, and the palette size the writer checks its chunks against.
struct ImageColours {
    png_rgb_triple *palette;
    uint16_t num_palette;
    uint16_t trans_count;
    uint8_t *palette_alpha;
    png_color16_value transparent_color;
    uint16_t *palette_hist;
};

// The row in hand, the one before it (the filters' reference) and where it
// stands among passes and rows.
struct RowWalk {
    uint8_t pass;
    uint32_t pass_rows;
    uint32_t row_number;
    png_row_desc row_info;
    uint8_t *row_buf;
    uint8_t *prev_row;
};

// The chunk being read or written: its type, its running CRC, and how many
// signature bytes were read or are to be written.
struct ChunkInFlight {
    uint8_t chunk_name[5];
    uint32_t crc;
    uint8_t sig_bytes;
};

// The one zlib stream: inflating image data and compressed chunks when
// reading, deflating them when writing; its output block.
struct ZlibStream {
    z_stream zstream;
    uint8_t *compression_buffer;
    uint32_t compression_buffer_size;
};

}  // namespace zedara
