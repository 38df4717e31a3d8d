// The MD5 compression function written from RFC 1321, section 3.4, in plain
// C++. It is the reference every faster block function is tested against.
#include "md5/md5.h"


namespace md5 {
namespace {

// `s` must stay within 1 to 31, since a shift by 32 is undefined; kShifts holds 4 to 23.
std::uint32_t RotateLeft(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// Assembles the word byte by byte, so neither the host's byte order nor the alignment of `p`
// matters: 01 02 03 04 gives 0x04030201.
std::uint32_t LoadLittleEndian(const std::uint8_t* p)
{
    // Widened first, because a bare uint8_t would promote to signed int before the shift by 24.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
// F with its arguments turned: G(x, y, z) equals F(z, x, y), so z picks between x and y.
std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr std::uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Per round: the shift amounts of its four step kinds, and which message word
// step i of the round reads (k = (start + stride * i) mod 16).
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr int kWordStart[4] = {0, 1, 5, 0};
// Odd strides make each round read all 16 words exactly once.
constexpr int kWordStride[4] = {1, 5, 3, 7};

}  // namespace

// Updates `state` in place and does no padding: `data` must hold blockCount whole blocks, and a
// count of 0 leaves the state as it was.
void BlocksPortable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount)
{
    for (; blockCount != 0; --blockCount, data += kBlockSize) {
        std::uint32_t x[16];
        for (int k = 0; k < 16; ++k) {
            x[k] = LoadLittleEndian(data + 4 * k);
        }

        std::uint32_t a = state[0];
        std::uint32_t b = state[1];
        std::uint32_t c = state[2];
        std::uint32_t d = state[3];
        for (int i = 0; i < 64; ++i) {
            const int round = i / 16;
            std::uint32_t f = 0;
            switch (round) {
            case 0: f = F(b, c, d); break;
            case 1: f = G(b, c, d); break;
            case 2: f = H(b, c, d); break;
            default: f = I(b, c, d); break;
            }
            // Step 19 is in round 1 with i % 16 = 3, so it reads word (1 + 5 * 3) % 16 = 0.
            const int k = (kWordStart[round] + kWordStride[round] * (i % 16)) % 16;
            // Needs the old a and b, so it comes before the roles move; the sums wrap modulo 2^32.
            const std::uint32_t next = b + RotateLeft(a + f + x[k] + kSines[i], kShifts[round][i % 4]);
            // This order matters: each variable must be copied on before it is overwritten.
            a = d;
            d = c;
            c = b;
            b = next;
        }
        // Adding the block's starting state chains the blocks: the next one starts from these
        // sums.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

}  // namespace md5
