// SPDX-License-Identifier: Zlib
// The x86 widening paths each instruction set adds over the one below it.
#pragma once

#include "kernels/expand.hpp"

namespace zedara {

void add_expand_paths_ssse3(ExpandPaths &paths);
void add_expand_paths_avx2(ExpandPaths &paths);
void add_expand_paths_avx512vbmi(ExpandPaths &paths);

}  // namespace zedara
