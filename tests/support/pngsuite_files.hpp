// SPDX-License-Identifier: Zlib
// The PngSuite conformance images: where they are, and reading a file whole.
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

}  // namespace ztest
