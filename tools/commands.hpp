// SPDX-License-Identifier: Zlib
// zpng's commands; each lives in a cmd_*.cpp file of its own.
#pragma once

#include <string>
#include <vector>

namespace zpng {

using Args = std::vector<std::string>;

// Each returns the exit code; UsageError and FileError are caught in main.
int cmd_demo(const Args &args);
int cmd_info(const Args &args);
int cmd_decode(const Args &args);
int cmd_encode(const Args &args);
int cmd_recompress(const Args &args);

}  // namespace zpng
