// SPDX-License-Identifier: Zlib
#include "support/setters_fixture.hpp"

#include <cstdlib>

namespace ztest {

// Backs a context with malloc and free while recording every block in the Allocator behind its
// memory pointer, and builds palettes and text entries.
void *tracking_malloc(png_context *ctx, uint32_t size) {
    auto *a = static_cast<Allocator *>(png_get_mem_ptr(ctx));
    // The count moves only while armed: after arm(2), calls 0 and 1 succeed and the third fails.
    if (a->fail_from >= 0 && a->calls++ >= a->fail_from) return nullptr;
    void *p = std::malloc(size);
    a->live[p] = size;
    return p;
}

void tracking_free(png_context *ctx, void *p) {
    auto *a = static_cast<Allocator *>(png_get_mem_ptr(ctx));
    EXPECT_EQ(a->live.erase(p), 1u) << "freed a block it did not allocate (or twice)";
    a->freed.push_back(p);
    std::free(p);
}

std::vector<png_rgb_triple> ramp(int n) {
    std::vector<png_rgb_triple> p(size_t(n > 0 ? n : 1));
    // Green wraps past 255: entry 200 is (200, 144, 55).
    for (int i = 0; i < n; ++i) p[size_t(i)] = {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)};
    return p;
}

png_text_entry entry(int compression, const char *key, const char *text, const char *lang,
                     const char *lang_key) {
    return png_text_entry{compression, const_cast<char *>(key),  const_cast<char *>(text),    0,
                          0,           const_cast<char *>(lang), const_cast<char *>(lang_key)};
}

}  // namespace ztest
