// SPDX-License-Identifier: Zlib
// What every chunk getter checks before it hands anything out: the record
// holds the chunk, and the caller gave every output the chunk needs.
#pragma once

#include "core/context.hpp"

namespace zedara {

inline bool has(const png_context *ctx, const png_info_record *info, uint32_t bit) {
    return ctx != nullptr && info != nullptr && (info->valid & bit) != 0;
}

template <typename T>
bool all_given(const T *out) {
    return out != nullptr;
}
template <typename T, typename... Rest>
bool all_given(const T *out, const Rest *...rest) {
    return out != nullptr && all_given(rest...);
}

}  // namespace zedara
