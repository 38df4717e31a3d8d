// Buffering and padding around the block function.
#include "md5/md5.h"

#include <cstring>

namespace md5 {

CMd5::CMd5() { Reset(); }

void CMd5::Reset()
{
    std::memcpy(m_state, kInitialState, sizeof m_state);
    m_messageSize = 0;
    m_pendingSize = 0;
}

void CMd5::Update(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Counts buffered bytes too, since Final derives the length field from this total alone.
    m_messageSize += size;

    // Tops up a partial block first, to keep message order: with 60 bytes pending and 10 arriving,
    // 4 complete the block and 6 go on to the code below.
    if (m_pendingSize != 0) {
        const std::size_t take = size < kBlockSize - m_pendingSize ? size : kBlockSize - m_pendingSize;
        std::memcpy(m_pending + m_pendingSize, bytes, take);
        m_pendingSize += take;
        bytes += take;
        size -= take;
        // Still short of a block; going on would reach the last copy, which writes from the start
        // of m_pending.
        if (m_pendingSize < kBlockSize) {
            return;
        }
        HashBlocks(m_state, m_pending, 1);
        m_pendingSize = 0;
    }

    // Whole blocks are hashed straight from the caller's memory.
    const std::size_t wholeBlocks = size / kBlockSize;
    if (wholeBlocks != 0) {
        HashBlocks(m_state, bytes, wholeBlocks);
        bytes += wholeBlocks * kBlockSize;
        size -= wholeBlocks * kBlockSize;
    }

    // m_pending is empty here and size is below 64, so a full block never stays buffered between
    // calls.
    if (size != 0) {
        std::memcpy(m_pending, bytes, size);
        m_pendingSize = size;
    }
}

void CMd5::Final(std::uint8_t digest[kDigestSize])
{
    // Padding: one 0x80 byte, zeros up to 56 mod 64, then the message length
    // in bits as 64-bit little-endian.
    const std::uint64_t bitLength = m_messageSize * 8;
    std::uint8_t tail[2 * kBlockSize] = {};
    std::memcpy(tail, m_pending, m_pendingSize);
    tail[m_pendingSize] = 0x80;
    // The 0x80 byte and 8 length bytes must fit after the pending ones: 55 pending fill one block
    // exactly, 56 need two.
    const std::size_t tailSize = m_pendingSize < kBlockSize - 8 ? kBlockSize : 2 * kBlockSize;
    for (std::size_t i = 0; i < 8; ++i) {
        tail[tailSize - 8 + i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    }
    HashBlocks(m_state, tail, tailSize / kBlockSize);

    // Low byte first: a state word 0x67452301 comes out as 01 23 45 67.
    for (int word = 0; word < 4; ++word) {
        for (int i = 0; i < 4; ++i) {
            digest[4 * word + i] = static_cast<std::uint8_t>(m_state[word] >> (8 * i));
        }
    }
}

}  // namespace md5
