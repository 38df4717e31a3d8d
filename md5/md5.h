// MD5 message digest (RFC 1321): the block function and the incremental
// hasher that buffers partial blocks around it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace md5 {

inline constexpr std::size_t kBlockSize = 64;
inline constexpr std::size_t kDigestSize = 16;
// The state before the first block: RFC 1321's A, B, C, D.
inline constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Runs the compression function over `blockCount` consecutive 64-byte blocks.
// `data` needs no particular alignment. The same code on every CPU.
void HashBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount);

// Incremental MD5. Update may be called with any split of the message;
// Final writes the digest in RFC 1321's byte order. After Final the object
// must be Reset before it is used again.
class CMd5 {
public:
    CMd5();

    void Reset();
    void Update(const void* data, std::size_t size);
    void Final(std::uint8_t digest[kDigestSize]);

private:
    std::uint32_t m_state[4];
    std::uint64_t m_messageSize;  // in bytes; the length field is this times 8, mod 2^64
    std::uint8_t m_pending[kBlockSize] = {};
    std::size_t m_pendingSize;
};

}  // namespace md5
