// The MD5 engine: the RFC 1321 test suite and independent references, for
// every block function this CPU can run, over every way of splitting input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "tests/random_bytes.h"

#if defined(SUMBRIX_HAVE_OPENSSL)
#include <openssl/evp.h>
#endif

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Digest(md5::CMd5& hasher)
{
    std::uint8_t digest[md5::kDigestSize];
    hasher.Final(digest);
    return Hex(digest, sizeof digest);
}

std::string DigestOf(md5::BlockFunction blocks, const void* data, std::size_t size)
{
    md5::CMd5 hasher(blocks);
    hasher.Update(data, size);
    return Digest(hasher);
}

class Md5Test : public testing::TestWithParam<md5::Implementation> {};

INSTANTIATE_TEST_SUITE_P(AllSupported, Md5Test, testing::ValuesIn(md5::SupportedImplementations()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Md5Test, RfcTestSuite)
{
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DigestOf(GetParam().blocks, c.message, std::strlen(c.message)), c.digest)
            << '"' << c.message << '"';
    }
}

// The length field counts bits in 64 bits; past 2^32 bits its upper half is
// in use. 2^29 + 1 zero bytes is 2^32 + 8 bits (reference: md5sum).
TEST_P(Md5Test, MessageLongerThan2To32Bits)
{
    const std::vector<std::uint8_t> zeros(1 << 20);
    md5::CMd5 hasher(GetParam().blocks);
    for (int i = 0; i < 512; ++i) {
        hasher.Update(zeros.data(), zeros.size());
    }
    hasher.Update(zeros.data(), 1);
    EXPECT_EQ(Digest(hasher), "ea3b62c6b93cb3625a1fd76777985f5a");
}

// However the message is cut into updates, and wherever in memory it lies,
// the digest is the same. Lengths cover every tail around the padding
// boundary (55, 56, 63, 64, 65 bytes mod 64) and multi-block runs.
TEST_P(Md5Test, AnySplitAndAlignmentGivesTheSameDigest)
{
    const std::vector<std::uint8_t> message = RandomBytes(1000 + 16, 1);
    std::mt19937 random(2);
    for (std::size_t size = 0; size <= 1000; size += (size < 200 ? 1 : 37)) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const std::uint8_t* data = message.data() + offset;
            const std::string whole = DigestOf(GetParam().blocks, data, size);

            md5::CMd5 byteByByte(GetParam().blocks);
            for (std::size_t i = 0; i < size; ++i) {
                byteByByte.Update(data + i, 1);
            }
            EXPECT_EQ(Digest(byteByByte), whole) << "size " << size;

            md5::CMd5 randomSplits(GetParam().blocks);
            for (std::size_t done = 0; done < size;) {
                const std::size_t take = std::min<std::size_t>(size - done, random() % 150);
                randomSplits.Update(data + done, take);
                done += take;
            }
            EXPECT_EQ(Digest(randomSplits), whole) << "size " << size << ", offset " << offset;
        }
    }
}

TEST_P(Md5Test, ResetStartsANewMessage)
{
    md5::CMd5 hasher(GetParam().blocks);
    hasher.Update("something else", 14);
    std::uint8_t ignored[md5::kDigestSize];
    hasher.Final(ignored);
    hasher.Reset();
    hasher.Update("abc", 3);
    EXPECT_EQ(Digest(hasher), "900150983cd24fb0d6963f7d28e17f72");
}

// Every faster block function must leave exactly the state the portable one
// leaves, on random states and random data; no blocks leaves the state alone.
TEST_P(Md5Test, BlockFunctionMatchesPortableOnRandomData)
{
    const std::vector<std::uint8_t> data = RandomBytes(64 * 64 + 1, 3);
    std::mt19937 random(4);
    for (int trial = 0; trial < 2000; ++trial) {
        std::uint32_t expected[4];
        for (auto& word : expected) {
            word = random();
        }
        std::uint32_t actual[4];
        std::memcpy(actual, expected, sizeof actual);
        const std::size_t blocks = random() % 65;
        const std::size_t offset = random() % 2;
        md5::BlocksPortable(expected, data.data() + offset, blocks);
        GetParam().blocks(actual, data.data() + offset, blocks);
        ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0) << "trial " << trial;
    }
}

// The program hashes with the block function the dispatcher picks, so that one
// must be among those every test above runs; the reference comes first.
TEST(Md5Dispatch, FastestIsAmongTheTestedAndPortableIsFirst)
{
    const std::vector<md5::Implementation> implementations = md5::SupportedImplementations();
    ASSERT_FALSE(implementations.empty());
    EXPECT_EQ(implementations.front().blocks, md5::BlocksPortable);
    const md5::BlockFunction fastest = md5::FastestBlockFunction();
    EXPECT_TRUE(std::any_of(implementations.begin(), implementations.end(),
                            [&](const md5::Implementation& implementation) { return implementation.blocks == fastest; }));
}

#if defined(SUMBRIX_HAVE_OPENSSL)
std::string OpenSslDigest(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(data, size, digest, &digestSize, EVP_md5(), nullptr);
    return Hex(digest, digestSize);
}

TEST_P(Md5Test, MatchesOpenSslForEveryLengthUpTo4Blocks)
{
    const std::vector<std::uint8_t> message = RandomBytes(4 * 64 + 1, 5);
    for (std::size_t size = 0; size <= message.size(); ++size) {
        EXPECT_EQ(DigestOf(GetParam().blocks, message.data(), size), OpenSslDigest(message.data(), size))
            << "size " << size;
    }
}
#endif

}  // namespace
