// SPDX-License-Identifier: Zlib
// Inputs on which the sequential and the push reader once parted: each must
// give one outcome (rows, messages, record) in both readers.
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/inflate_back_end.hpp"
#include "platform/zlib_routes.hpp"
#include "support/pngsuite_files.hpp"
#include "support/push_decode.hpp"
#include "support/read_fixtures.hpp"

namespace {

using ztest::Bytes;
using Strings = std::vector<std::string>;

// A zTXt whose method byte is not 0 is warned about and read as method 0.
TEST(ReadersAgree, ZtxtWithUnknownMethod) {
    const Bytes png = ztest::gray_header()
                          .chunk("zTXt", ztest::ztxt_payload("Title", "hello", 1))
                          .chunk("IDAT", ztest::gray_idat())
                          .iend()
                          .bytes();
    const ztest::Decoded d = ztest::expect_same_as_sequential(png);
    EXPECT_FALSE(d.failed);
    EXPECT_EQ(d.messages.warnings, Strings{"Unknown compression type in zTXt chunk"});
    ASSERT_EQ(d.record.texts.size(), 1u) << d.record;
    EXPECT_NE(d.record.texts[0].find("hello"), std::string::npos) << d.record;
}

// ---- on every inflate back end ----

// zlib itself, and the back end the build chose (ISA-L when it has it).
const zedara::ZlibRoutes zlib_routes = {::crc32,      ::deflateInit2_, ::deflate,
                                        ::deflateEnd, ::deflateReset,  ::inflateInit_,
                                        ::inflate,    ::inflateEnd,    ::inflateReset};
const zedara::ZlibRoutes back_end_routes = {zedara::inflate_back_end::crc32,
                                            ::deflateInit2_,
                                            ::deflate,
                                            ::deflateEnd,
                                            ::deflateReset,
                                            zedara::inflate_back_end::inflateInit_,
                                            zedara::inflate_back_end::inflate,
                                            zedara::inflate_back_end::inflateEnd,
                                            zedara::inflate_back_end::inflateReset};

struct BackEnd {
    const char *name;
    const zedara::ZlibRoutes *routes;
};
const BackEnd back_ends[] = {{"zlib", &zlib_routes}, {"build's back end", &back_end_routes}};

// Each reader's decode of `png` on one back end: sequential, then pushed
// whole, byte by byte and in random slices.
std::vector<ztest::Decoded> decode_on(const BackEnd &b, const Bytes &png) {
    const zedara::ZlibRoutes *before = zedara::zlib_routes_in_use.exchange(b.routes);
    std::vector<ztest::Decoded> d = {
        ztest::decode_sequential(png), ztest::decode_push(png, ztest::whole),
        ztest::decode_push(png, ztest::bytewise), ztest::decode_push(png, ztest::random_split(9))};
    zedara::zlib_routes_in_use.store(before);
    return d;
}

// Both reproducers decode on zlib in both readers (with warnings); every
// back end gives each reader zlib's rows and messages.
TEST(ReadersAgree, ReproducersOnEveryBackEnd) {
    const char *how[] = {"sequential", "push whole", "push bytewise", "push random"};
    for (const char *file : {"truncated-stream-every-row.png", "broken-after-image-data.png"}) {
        const Bytes png =
            ztest::read_file(std::string(ZEDARA_TEST_SOURCE_DIR) + "/data/repro/" + file);
        ASSERT_FALSE(png.empty()) << file;
        const std::vector<ztest::Decoded> want = decode_on(back_ends[0], png);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_FALSE(want[i].failed)
                << file << " " << how[i] << ": " << ztest::summary(want[i]);
            EXPECT_EQ(want[i].height, want[i].pixels.size() / want[i].rowbytes) << file;
        }
        for (const BackEnd &b : back_ends) {
            const std::vector<ztest::Decoded> got = decode_on(b, png);
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(ztest::summary(got[i]), ztest::summary(want[i]))
                    << file << " " << how[i] << " on " << b.name;
                EXPECT_TRUE(got[i].pixels == want[i].pixels)
                    << file << " " << how[i] << " on " << b.name;
            }
        }
    }
}

}  // namespace
