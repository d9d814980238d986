// SPDX-License-Identifier: Zlib
// Walking the block structure of a raw deflate stream, so that streams made
// apart can be joined into one: the last block's final bit is cleared and an
// empty stored block brings the stream to a byte boundary, as a sync flush
// would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zedara {

struct FinalBlock {
    size_t header_bit;  // bit offset of the last block's BFINAL bit
    size_t end_bit;     // bit offset just past the last block
};

// Finds the last block of the raw deflate stream data[0..size); false when
// the bytes are not a complete, well-formed stream.  Pure: no allocation,
// no error path, safe on any thread.
bool find_final_block(const uint8_t *data, size_t size, FinalBlock &out);

// Turns a complete raw deflate stream of `size` bytes into one that does not
// end the data: clears the final bit and appends an empty stored block.
// data must have room for 5 bytes more; returns the new size.
size_t make_stream_continuable(uint8_t *data, size_t size, const FinalBlock &last);

}  // namespace zedara
