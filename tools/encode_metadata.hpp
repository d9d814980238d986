// SPDX-License-Identifier: Zlib
// The chunks encode adds on request: texts, sRGB, gAMA, pHYs from a
// resolution, and an ICC profile.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <zedara/png.h>

#include "cli.hpp"

namespace zpng {

struct Metadata {
    std::vector<std::pair<std::string, std::string>> texts;  // tEXt, or iTXt beyond ASCII
    int srgb_intent = -1;
    double gamma = 0;  // the file gamma (gAMA's value); 0 for none
    uint32_t dpi = 0;
    std::string icc_file;
    Bytes icc;                            // read from icc_file before any work
    std::vector<png_text_entry> entries;  // pointing into texts, made by prepare_metadata
};

// --text KEY=VALUE, --srgb INTENT, --gamma G, --dpi N, --icc FILE.
std::vector<Option> metadata_options(Metadata &out);

// Reads the profile and makes the text entries: everything that owns
// memory, done before the writer starts (an error leaves the writer by a
// jump).  Throws FileError.
void prepare_metadata(Metadata &meta);

// Sets the chunks on `info`; a library error leaves from inside.
void apply_metadata(png_context *ctx, png_info_record *info, const Metadata &meta);

}  // namespace zpng
