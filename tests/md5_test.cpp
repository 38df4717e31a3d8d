// The MD5 engine: the RFC 1321 test suite and independent references, over
// every way of splitting input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "testing/random_bytes.h"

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

std::string DigestOf(const void* data, std::size_t size)
{
    md5::CMd5 hasher;
    hasher.Update(data, size);
    return Digest(hasher);
}

TEST(Md5, RfcTestSuite)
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
        EXPECT_EQ(DigestOf(c.message, std::strlen(c.message)), c.digest)
            << '"' << c.message << '"';
    }
}

// The length field counts bits in 64 bits; past 2^32 bits its upper half is
// in use. 2^29 + 1 zero bytes is 2^32 + 8 bits (reference: md5sum).
TEST(Md5, MessageLongerThan2To32Bits)
{
    const std::vector<std::uint8_t> zeros(1 << 20);
    md5::CMd5 hasher;
    for (int i = 0; i < 512; ++i) {
        hasher.Update(zeros.data(), zeros.size());
    }
    hasher.Update(zeros.data(), 1);
    EXPECT_EQ(Digest(hasher), "ea3b62c6b93cb3625a1fd76777985f5a");
}

// However the message is cut into updates, and wherever in memory it lies,
// the digest is the same. Lengths cover every tail around the padding
// boundary (55, 56, 63, 64, 65 bytes mod 64) and multi-block runs.
TEST(Md5, AnySplitAndAlignmentGivesTheSameDigest)
{
    const std::vector<std::uint8_t> message = RandomBytes(1000 + 16, 1);
    std::mt19937 random(2);
    for (std::size_t size = 0; size <= 1000; size += (size < 200 ? 1 : 37)) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const std::uint8_t* data = message.data() + offset;
            const std::string whole = DigestOf(data, size);

            md5::CMd5 byteByByte;
            for (std::size_t i = 0; i < size; ++i) {
                byteByByte.Update(data + i, 1);
            }
            EXPECT_EQ(Digest(byteByByte), whole) << "size " << size;

            md5::CMd5 randomSplits;
            for (std::size_t done = 0; done < size;) {
                const std::size_t take = std::min<std::size_t>(size - done, random() % 150);
                randomSplits.Update(data + done, take);
                done += take;
            }
            EXPECT_EQ(Digest(randomSplits), whole) << "size " << size << ", offset " << offset;
        }
    }
}

TEST(Md5, ResetStartsANewMessage)
{
    md5::CMd5 hasher;
    hasher.Update("something else", 14);
    std::uint8_t ignored[md5::kDigestSize];
    hasher.Final(ignored);
    hasher.Reset();
    hasher.Update("abc", 3);
    EXPECT_EQ(Digest(hasher), "900150983cd24fb0d6963f7d28e17f72");
}

#if defined(SUMBRIX_HAVE_OPENSSL)
std::string OpenSslDigest(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(data, size, digest, &digestSize, EVP_md5(), nullptr);
    return Hex(digest, digestSize);
}

TEST(Md5, MatchesOpenSslForEveryLengthUpTo4Blocks)
{
    const std::vector<std::uint8_t> message = RandomBytes(4 * 64 + 1, 5);
    for (std::size_t size = 0; size <= message.size(); ++size) {
        EXPECT_EQ(DigestOf(message.data(), size), OpenSslDigest(message.data(), size))
            << "size " << size;
    }
}
#endif

}  // namespace
