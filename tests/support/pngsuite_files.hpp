// SPDX-License-Identifier: Zlib
// The PngSuite conformance images: where they are, reading a file whole,
// and a PNG file's image data.
#pragma once

#include <filesystem>
#include <string>

#include "support/png_builder.hpp"

namespace ztest {

// The folder named by ZEDARA_PNGSUITE (by default ../shared/pngsuite), or ""
// when it does not exist: suites that need it skip.
std::string pngsuite_dir();

// Every byte of the file; none when it cannot be read.
Bytes read_file(const std::filesystem::path &p);

// The IDAT chunks' data end to end, up to a chunk that runs past the end.
Bytes idat_stream(const Bytes &png);

}  // namespace ztest
