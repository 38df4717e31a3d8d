// Differential fuzzing of the MD5 engine: the message and the sizes of the
// pieces it is fed in come from the input; the digest must be OpenSSL's, and
// again after a Reset.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "md5/md5.h"

namespace {

[[noreturn]] void Mismatch(const char* what)
{
    std::fprintf(stderr, "%s differs from OpenSSL's digest\n", what);
    std::abort();
}

void ReferenceMd5(const std::vector<std::uint8_t>& message, std::uint8_t digest[md5::kDigestSize])
{
    unsigned int size = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
        size != md5::kDigestSize) {
        std::abort();
    }
}

// Feeds `message` to `hasher` in pieces of the given sizes, the rest at once.
void HashInPieces(md5::CMd5& hasher, const std::vector<std::uint8_t>& message,
                  const std::vector<std::size_t>& pieces, std::uint8_t digest[md5::kDigestSize])
{
    std::size_t offset = 0;
    for (std::size_t piece : pieces) {
        const std::size_t size = piece < message.size() - offset ? piece : message.size() - offset;
        hasher.Update(message.data() + offset, size);
        offset += size;
    }
    hasher.Update(message.data() + offset, message.size() - offset);
    hasher.Final(digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Piece sizes around the block size come up often; a few are larger.
    std::vector<std::size_t> pieces(input.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (std::size_t& piece : pieces) {
        piece = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(0, 2 * md5::kBlockSize)
                                    : input.ConsumeIntegralInRange<std::size_t>(0, 1 << 16);
    }
    // Repeating the input reaches messages longer than the fuzzer's inputs.
    const std::size_t repeat = input.ConsumeIntegralInRange<std::size_t>(1, 16);
    const std::vector<std::uint8_t> part = input.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<std::uint8_t> message;
    for (std::size_t i = 0; i < repeat; ++i) {
        message.insert(message.end(), part.begin(), part.end());
    }

    std::uint8_t expected[md5::kDigestSize];
    ReferenceMd5(message, expected);
    md5::CMd5 hasher;
    std::uint8_t digest[md5::kDigestSize];
    HashInPieces(hasher, message, pieces, digest);
    if (std::memcmp(digest, expected, md5::kDigestSize) != 0) {
        Mismatch("the digest in pieces");
    }
    hasher.Reset();
    HashInPieces(hasher, message, {}, digest);
    if (std::memcmp(digest, expected, md5::kDigestSize) != 0) {
        Mismatch("the digest after Reset");
    }
    return 0;
}
