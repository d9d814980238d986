// SPDX-License-Identifier: Zlib
// The fixture of the info setter suites: a read (or write) context and one
// record on an allocator that knows every live block and can be told to
// fail, and the palettes and text entries several suites hand in.
#pragma once

#include "core/records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace ztest {

// An allocator that knows every live block and can be told to fail.
struct Allocator {
    std::map<void *, uint32_t> live;
    std::vector<void *> freed;  // in order; an address may come back from malloc
    int fail_from = -1;         // calls counted from arm(); this one and later ones fail
    int calls = 0;
    void arm(int n) {
        calls = 0;
        fail_from = n;
    }
    void disarm() { fail_from = -1; }
    bool was_freed(const void *p) const {
        for (void *f : freed)
            if (f == p) return true;
        return false;
    }
};

void *tracking_malloc(png_context *ctx, uint32_t size);
void tracking_free(png_context *ctx, void *p);

// One read (or write) context with one record, both torn down at the end
// with a check that nothing the allocator handed out is still live.
class Setters : public ::testing::Test {
protected:
    void SetUp() override { make(false); }
    void TearDown() override { destroy(); }

    void make(bool write) {
        write_ = write;
        ctx = write ? png_create_write_struct_2("1.4.2", &m, record_error, record_warning, &a,
                                                tracking_malloc, tracking_free)
                    : png_create_read_struct_2("1.4.2", &m, record_error, record_warning, &a,
                                               tracking_malloc, tracking_free);
        ASSERT_NE(ctx, nullptr);
        info = png_create_info_struct(ctx);
        ASSERT_NE(info, nullptr);
    }
    void destroy() {
        if (ctx == nullptr) return;
        a.disarm();
        if (write_)
            png_destroy_write_struct(&ctx, &info);
        else
            png_destroy_read_struct(&ctx, &info, nullptr);
        EXPECT_TRUE(a.live.empty()) << a.live.size() << " blocks leaked";
    }
    void remake(bool write) {
        destroy();
        m = Messages{};
        make(write);
    }
    template <typename Body>
    bool raises(Body &&body) {
        return ztest::raises(ctx, body);
    }
    std::vector<std::string> take_warnings() {
        std::vector<std::string> w = m.warnings;
        m.warnings.clear();
        return w;
    }

    Messages m;
    Allocator a;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    bool write_ = false;
};

// n entries (i, 2i, 255 - i); one zeroed entry when n is not positive, so
// that data() is never null.
std::vector<png_rgb_triple> ramp(int n);

png_text_entry entry(int compression, const char *key, const char *text, const char *lang = nullptr,
                     const char *lang_key = nullptr);

}  // namespace ztest
