// SPDX-License-Identifier: Zlib
// The x86 unfilter paths each instruction set adds over the one below it.
#pragma once

#include "kernels/unfilter.hpp"

namespace zedara {

void add_unfilter_paths_sse2(UnfilterPaths &paths);
void add_unfilter_paths_ssse3(UnfilterPaths &paths);
void add_unfilter_paths_avx2(UnfilterPaths &paths);

}  // namespace zedara
