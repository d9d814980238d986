// SPDX-License-Identifier: Zlib
// The x86 filter paths each instruction set adds over the one below it.
#pragma once

#include "kernels/filter.hpp"

namespace zedara {

void add_filter_paths_sse2(FilterPaths &paths);
void add_filter_paths_avx2(FilterPaths &paths);

}  // namespace zedara
