// SPDX-License-Identifier: Zlib
// The save buffer of the push reader: bytes saved across slices, its growth
// and its limits, reading saved bytes first, and a slice that ends inside
// the CRC of a skipped chunk.
#include "progressive/push.hpp"
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/push_decode.hpp"
#include "support/read_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using ztest::Bytes;
using ztest::PngBuilder;

namespace {

using ztest::gray_header;
using ztest::PushContext;

// ---- the save buffer ----

TEST(PushBuffer, SavingWithBothBuffersEmpty) {
    // With nothing saved and no slice pending there is nothing to keep, so the call must not
    // allocate: the pointer stays null and the sizes stay 0.
    PushContext p;
    zedara::png_push_save_buffer(p.ctx);
    EXPECT_EQ(p.ctx->save_buffer, nullptr);
    EXPECT_EQ(p.ctx->save_buffer_size, 0u);
    EXPECT_EQ(p.ctx->save_buffer_capacity, 0u);
    EXPECT_EQ(p.ctx->push_bytes_available, 0u);
}

TEST(PushBuffer, PartialHeaderIsSavedWithSlack) {
    PushContext p;
    Bytes png = ztest::tiny_gray_png();
    // A chunk header is 8 bytes, length and type, so 5 of them cannot be used yet. They wait in
    // the save buffer and the state stays at PUSH_READ_CHUNK until the next slice completes the
    // header.
    ASSERT_FALSE(p.push(png, 0, 13));  // signature and 5 header bytes
    EXPECT_EQ(p.ctx->push_state, PUSH_READ_CHUNK);
    EXPECT_EQ(p.ctx->save_buffer_size, 5u);
    // The block is made 256 bytes larger than what it holds, which leaves room for later saves.
    EXPECT_EQ(p.ctx->save_buffer_capacity, 5u + 256u);
    EXPECT_EQ(Bytes(p.ctx->save_buffer, p.ctx->save_buffer + 5),
              Bytes(png.begin() + 8, png.begin() + 13));
    ASSERT_FALSE(p.push(png, 13, png.size() - 13));
    EXPECT_EQ(p.ctx->push_state, PUSH_DONE);
}

TEST(PushBuffer, GrowthBeyond32BitsIsRefused) {
    PushContext p;
    Bytes png = ztest::tiny_gray_png();
    // The signature takes 8 of the 11 bytes. With 3 saved, the length pushed below would give 3 +
    // 0xFFFFFFFE = 0x100000001, which needs 33 bits and would wrap to 1.
    ASSERT_FALSE(p.push(png, 0, 11));  // 3 header bytes saved
    uint8_t small[4] = {};
    // A slice whose length cannot be added to the saved bytes: refused
    // before any byte of it is read.
    EXPECT_TRUE(ztest::raises(p.ctx, [&] { png_process_data(p.ctx, p.info, small, 0xFFFFFFFEu); }));
    EXPECT_EQ(p.m.errors, std::vector<std::string>{"Potential overflow of save_buffer"});
}

// Off while the context is created and again while it is destroyed, so only the pushing in between
// can meet a refused allocation.
bool g_refuse_large = false;
// Refuses requests above 20000 bytes; smaller ones go to malloc, which is why plain_free releases
// them with free.
void *refusing_malloc(png_context *, uint32_t size) {
    return g_refuse_large && size > 20000 ? nullptr : std::malloc(size);
}
void plain_free(png_context *, void *p) { std::free(p); }

TEST(PushBuffer, AllocationFailureWhileGrowing) {
    ztest::Messages m;
    png_context *ctx =
        png_create_read_struct_2(ZEDARA_VERSION_TEXT, &m, ztest::record_error,
                                 ztest::record_warning, nullptr, refusing_malloc, plain_free);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    // The chunk's 50000 data bytes arrive 100 at a time and collect in the save buffer, which
    // therefore has to grow past the 20000 that refusing_malloc allows.
    Bytes png = gray_header(4, 3).chunk("vpAg", Bytes(50000, 1)).bytes();
    g_refuse_large = true;
    bool failed = ztest::raises(ctx, [&] {
        for (size_t at = 0; at < png.size(); at += 100)
            png_process_data(ctx, info, png.data() + at,
                             uint32_t(std::min<size_t>(100, png.size() - at)));
    });
    g_refuse_large = false;
    EXPECT_TRUE(failed);
    EXPECT_EQ(m.errors, std::vector<std::string>{"Insufficient memory for save_buffer"});
    // The failed growth must leave no pointer to an old block behind in the context.
    EXPECT_EQ(ctx->save_buffer, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
}

TEST(PushBuffer, FillBufferTakesSavedBytesFirst) {
    PushContext p;
    uint8_t first[3] = {1, 2, 3}, slice[4] = {4, 5, 6, 7};
    // Restoring makes the array the current slice; saving then moves its unread bytes into the
    // save buffer. Saved bytes do not count as available until the next slice is restored, hence 0
    // after the save and 3 + 4 = 7 after the second restore.
    zedara::png_push_restore_buffer(p.ctx, first, 3);
    zedara::png_push_save_buffer(p.ctx);
    EXPECT_EQ(p.ctx->save_buffer_size, 3u);
    EXPECT_EQ(p.ctx->input_buffer_size, 0u);
    EXPECT_EQ(p.ctx->push_bytes_available, 0u);
    zedara::png_push_restore_buffer(p.ctx, slice, 4);
    EXPECT_EQ(p.ctx->push_bytes_available, 7u);
    uint8_t out[5] = {};
    // Five bytes span both sources: 3 come from the save buffer, which is then empty, and 2 from
    // the slice, which keeps 6 and 7.
    zedara::png_push_fill_buffer(p.ctx, out, 5);
    EXPECT_EQ(Bytes(out, out + 5), Bytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(p.ctx->push_bytes_available, 2u);
    EXPECT_EQ(p.ctx->save_buffer_size, 0u);
    EXPECT_EQ(p.ctx->input_buffer_size, 2u);
    // A null context is accepted and changes nothing: the two bytes left in the slice are still
    // there to be saved next.
    zedara::png_push_fill_buffer(nullptr, out, 5);
    zedara::png_push_save_buffer(p.ctx);
    EXPECT_EQ(Bytes(p.ctx->save_buffer, p.ctx->save_buffer + p.ctx->save_buffer_size),
              Bytes({6, 7}));
}

// Skipping stops inside the CRC: PUSH_SKIP with nothing left to skip waits
// for the rest of the CRC, which the next slice brings.
TEST(PushBuffer, SliceEndingInsideTheCrcOfASkippedChunk) {
    for (bool bad : {false, true}) {
        PushContext p;
        Bytes data(40, 3);
        // Flipping the lowest bit is enough to make the stored CRC differ from the computed one.
        uint32_t crc = ztest::chunk_crc("vpAg", data) ^ (bad ? 1u : 0u);
        Bytes rest = ztest::concat({data, ztest::be32(crc)});
        std::memcpy(p.ctx->chunk_name, "vpAg", 5);
        // Does by hand what reading a chunk header would do: the CRC covers the chunk type as well
        // as the data, so the type goes in first.
        png_reset_crc(p.ctx);
        png_calculate_crc(p.ctx, p.ctx->chunk_name, 4);
        ASSERT_FALSE(ztest::raises(p.ctx, [&] {
            // 42 bytes are the 40 data bytes and half of the 4-byte CRC. The skip uses up the
            // data, and the 2 CRC bytes must be saved until the rest comes.
            zedara::png_push_restore_buffer(p.ctx, rest.data(), 42);
            zedara::png_push_crc_skip(p.ctx, 40);
            zedara::png_push_crc_finish(p.ctx);
        }));
        EXPECT_EQ(p.ctx->push_state, PUSH_SKIP);
        EXPECT_EQ(p.ctx->push_skip_length, 0u);
        EXPECT_EQ(p.ctx->save_buffer_size, 2u);
        EXPECT_EQ(p.ctx->push_bytes_available, 0u);
        ASSERT_FALSE(ztest::raises(p.ctx, [&] {
            zedara::png_push_restore_buffer(p.ctx, rest.data() + 42, 2);
            zedara::png_push_crc_finish(p.ctx);
        }));
        // A mismatch in this ancillary chunk is only a warning, so reading goes on to the next
        // chunk in both cases.
        EXPECT_EQ(p.ctx->push_state, PUSH_READ_CHUNK);
        EXPECT_EQ(p.m.warnings,
                  bad ? std::vector<std::string>{"vpAg: CRC error"} : std::vector<std::string>{});
    }
}

}  // namespace
