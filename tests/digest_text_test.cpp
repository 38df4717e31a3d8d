/*
 * Feeds fixed 16-byte digests to DigestToHexText and compares each result, passed through Narrow,
 * with the expected 32 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "digest/digest_text.h"
#include "tests/native_text.h"

namespace {

TEST(DigestToHexText, WritesTwoLowercaseDigitsPerByteInOrder)
{
    struct Case {
        // Bytes a case leaves out are zero, so {0x0A} expects "0a" and then fifteen "00" pairs; it
        // also catches a dropped leading zero digit.
        std::uint8_t bytes[16];
        const char* text;
    };
    const Case cases[] = {
        {{}, "00000000000000000000000000000000"},
        {{0x0A}, "0a000000000000000000000000000000"},
        {{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, "ff0000000000000000000000000000ff"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10},
         "0123456789abcdeffedcba9876543210"},
        // MD5 of the empty input.
        {{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e},
         "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const Case& c : cases) {
        const platform::NativeString text = DigestToHexText(c.bytes);
        EXPECT_EQ(text.size(), 32u);
        EXPECT_EQ(Narrow(text), c.text);
    }
}

}  // namespace
