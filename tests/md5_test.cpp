// The MD5 engine: messages of known digest, over every way of splitting and
// placing them, and an independent reference on random data.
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

// Messages with known digests: RFC 1321's test suite, then sentences of
// other lengths, then runs of 'a' at every tail around the padding boundary
// (55, 56, 57, 63, 64, 65 bytes mod 64) and a message of many blocks. The
// digests beyond the RFC's are md5sum's.
struct CGolden {
    std::string message;
    const char* digest;
};

const CGolden kGolden[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"ab", "187ef4436122d1cc2f40dc2b92f0eba0"},
    {"abcd", "e2fc714c4727ee9395f324cd2e7f331f"},
    {"abcdefghij", "a925576942e94b2ef57a066101b48876"},
    {"Discard medicine more than two years old.", "d747fc1719c7eacb84058196cfe56d57"},
    {"He who has a shady past knows that nice guys finish last.", "bff2dcb37ef3a44ba43ab144768ca837"},
    {"Free! Free!/A trip/to Mars/for 900/empty jars/Burma Shave", "9e3cac8e9e9757a60c3ea391130d3689"},
    {"The days of the digital watch are numbered.  -Tom Stoppard", "a0f04459b031f916a59a35cc482dc039"},
    {"There is no reason for any individual to have a computer in their home. -Ken Olsen, 1977",
     "de3a4d2fd6c73ec2db2abad23b444281"},
    {"The fugacity of a constituent in a mixture of gases at a given temperature is proportional to its mole "
     "fraction.  Lewis-Randall Rule",
     "72c2ed7592debca1c90fc0100f931a2f"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
    {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
    {[] {
         std::string digits;
         for (int i = 0; i < 100; ++i) {
             digits += "0123456789";
         }
         return digits;
     }(),
     "427008b3fe192f663d665f56cd75716c"},
};

// Every golden message, wherever it lies in memory (at each offset from a
// block's alignment up to a word's worth past it) and however it is cut into
// updates: whole, byte by byte, in random pieces (empty ones among them).
TEST(Md5, GoldenMessagesInEverySplitAndAlignment)
{
    constexpr std::size_t kOffsets = 9;
    std::mt19937 random(2);
    for (const CGolden& golden : kGolden) {
        const std::size_t size = golden.message.size();
        std::vector<std::uint8_t> buffer(kOffsets + size);
        for (std::size_t offset = 0; offset < kOffsets; ++offset) {
            std::uint8_t* data = buffer.data() + offset;
            std::memcpy(data, golden.message.data(), size);
            const std::string where = "size " + std::to_string(size) + ", offset " + std::to_string(offset);

            EXPECT_EQ(DigestOf(data, size), golden.digest) << "whole, " << where;

            md5::CMd5 byteByByte;
            for (std::size_t i = 0; i < size; ++i) {
                byteByByte.Update(data + i, 1);
            }
            EXPECT_EQ(Digest(byteByByte), golden.digest) << "byte by byte, " << where;

            for (int round = 0; round < 4; ++round) {
                md5::CMd5 randomSplits;
                for (std::size_t done = 0; done < size;) {
                    const std::size_t take = std::min<std::size_t>(size - done, random() % 150);
                    randomSplits.Update(data + done, take);
                    done += take;
                }
                EXPECT_EQ(Digest(randomSplits), golden.digest) << "random splits, " << where;
            }
        }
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
