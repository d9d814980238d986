// SPDX-License-Identifier: Zlib
// A PNG written again at the byte level: its chunks kept in their order
// (or stripped), its header and colour chunks for a new storage format,
// and new image data.
#pragma once

#include <string>
#include <vector>

#include "reduce.hpp"
#include "zpng_decode.hpp"

namespace zpng {

// --strip: none; safe keeps what changes how the image looks (gAMA, cHRM,
// sRGB, iCCP, cICP, mDCV, cLLI, sBIT, pHYs); all keeps only what the
// pixels need.
enum class Strip { none, safe, all };

// Whether a chunk of `type` stays under `strip`.  Critical chunks, tRNS and
// the animation's chunks always stay.
bool chunk_kept(const std::string &type, Strip strip);

// The original PNG and what a rebuild takes from it.
struct Original {
    const Bytes *png = nullptr;
    std::vector<ChunkEntry> chunks;
    Format format;  // its own, from IHDR, PLTE and tRNS
    int interlace = 0;
};

// False when `png` is not a whole, well-formed chunk stream.
bool read_original(const Bytes &png, Original &out, std::string &error);

// The header and colour chunks (IHDR, PLTE, tRNS, bKGD, sBIT) for the
// image stored in `format`.  Empty with `why` when the original's bKGD
// cannot be said in that format.
struct ColourChunks {
    Bytes ihdr, plte, trns, bkgd, sbit;  // payloads; empty ones are left out
    bool same_as_original = false;       // the original's colour chunks are kept
};
bool colour_chunks_for(const Original &original, const Format &format, bool interlace,
                       ColourChunks &out, std::string &why);

// The PNG: the original's chunks in order (stripped as asked), its colour
// chunks replaced by `colour`, its image data by `zlib`.
Bytes rebuilt_png(const Original &original, const ColourChunks &colour, const Bytes &zlib,
                  Strip strip);

// `png` with the chunks `strip` drops taken out.
Bytes stripped_png(const Bytes &png, Strip strip);

}  // namespace zpng
