// SPDX-License-Identifier: Zlib
// Inputs on which the sequential and the push reader once parted: each must
// give one outcome (rows, messages, record) in both readers.
#include <gtest/gtest.h>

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

}  // namespace
