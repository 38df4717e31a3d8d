// The MD5 compression function of RFC 1321, section 3.4, in plain C++: the 64
// steps written out in the RFC's order, with its message words, shifts and
// constants T[i] = floor(2^32 * abs(sin(i))).
//
// Each step is a = b + ((a + f(b, c, d) + X[k] + T[i]) <<< s) and needs the b
// the step before produced, so a block is one chain of 64 steps, and its speed
// is how many operations b passes through per step. The functions are written
// so that b enters last and everything else is ready beside the chain.
#include <bit>
#include <cstring>

#include "md5/md5.h"

namespace md5 {
namespace {

// Message word k of the block, stored little-endian: one load on a
// little-endian CPU, a load and a byte swap (one instruction where the CPU has
// a byte-reversing load) on a big-endian one.
inline std::uint32_t Word(const std::uint8_t* block, int k)
{
    std::uint32_t word;
    std::memcpy(&word, block + 4 * k, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = (word >> 24) | ((word >> 8) & 0x0000ff00) | ((word << 8) & 0x00ff0000) | (word << 24);
    }
    return word;
}

// F = (x & y) | (~x & z), as z ^ (x & (y ^ z)): b goes through AND and XOR.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// H = x ^ y ^ z: b goes through one XOR.
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ (y ^ z); }
// I = y ^ (x | ~z): b goes through OR and XOR.
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// a + X[k] + T[i]: the part of a step that doesn't wait for b, as one value.
// Left alone, clang moves the constant to the end of the whole sum, after
// f(b, c, d), which puts one more addition on b's path. An empty asm
// statement, which GCC and clang accept on every CPU, keeps the sum together
// and emits nothing. What it saves: bench/README.md, "Where the time goes".
inline std::uint32_t Prepared(std::uint32_t a, std::uint32_t word, std::uint32_t t)
{
    std::uint32_t sum = a + word + t;
#if defined(__GNUC__)
    asm("" : "+r"(sum));
#endif
    return sum;
}

}  // namespace

// [abcd k s T[i]] of rounds one, three and four.
#define STEP(f, a, b, c, d, k, s, t) a = b + std::rotl(Prepared(a, Word(data, k), t) + f(b, c, d), s)

// Round two: G = (x & z) | (y & ~z). Its two terms share no bits, so the OR
// is a sum and each term is added into a on its own: ~d & c is ready early,
// and b goes through a single AND.
#define STEP_G(a, b, c, d, k, s, t)                \
    a = Prepared(a, Word(data, k), t) + (~d & c); \
    a = b + std::rotl(a + (d & b), s)

void HashBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount)
{
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (; blockCount != 0; --blockCount, data += kBlockSize) {
        const std::uint32_t aa = a;
        const std::uint32_t bb = b;
        const std::uint32_t cc = c;
        const std::uint32_t dd = d;

        // Round one.
        STEP(F, a, b, c, d, 0, 7, 0xd76aa478);
        STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
        STEP(F, c, d, a, b, 2, 17, 0x242070db);
        STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
        STEP(F, a, b, c, d, 4, 7, 0xf57c0faf);
        STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
        STEP(F, c, d, a, b, 6, 17, 0xa8304613);
        STEP(F, b, c, d, a, 7, 22, 0xfd469501);
        STEP(F, a, b, c, d, 8, 7, 0x698098d8);
        STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
        STEP(F, c, d, a, b, 10, 17, 0xffff5bb1);
        STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
        STEP(F, a, b, c, d, 12, 7, 0x6b901122);
        STEP(F, d, a, b, c, 13, 12, 0xfd987193);
        STEP(F, c, d, a, b, 14, 17, 0xa679438e);
        STEP(F, b, c, d, a, 15, 22, 0x49b40821);

        // Round two.
        STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
        STEP_G(d, a, b, c, 6, 9, 0xc040b340);
        STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
        STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
        STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
        STEP_G(d, a, b, c, 10, 9, 0x02441453);
        STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
        STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
        STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
        STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
        STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
        STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
        STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
        STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
        STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
        STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

        // Round three.
        STEP(H, a, b, c, d, 5, 4, 0xfffa3942);
        STEP(H, d, a, b, c, 8, 11, 0x8771f681);
        STEP(H, c, d, a, b, 11, 16, 0x6d9d6122);
        STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
        STEP(H, a, b, c, d, 1, 4, 0xa4beea44);
        STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
        STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60);
        STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
        STEP(H, a, b, c, d, 13, 4, 0x289b7ec6);
        STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
        STEP(H, c, d, a, b, 3, 16, 0xd4ef3085);
        STEP(H, b, c, d, a, 6, 23, 0x04881d05);
        STEP(H, a, b, c, d, 9, 4, 0xd9d4d039);
        STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
        STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8);
        STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);

        // Round four.
        STEP(I, a, b, c, d, 0, 6, 0xf4292244);
        STEP(I, d, a, b, c, 7, 10, 0x432aff97);
        STEP(I, c, d, a, b, 14, 15, 0xab9423a7);
        STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
        STEP(I, a, b, c, d, 12, 6, 0x655b59c3);
        STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
        STEP(I, c, d, a, b, 10, 15, 0xffeff47d);
        STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
        STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f);
        STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
        STEP(I, c, d, a, b, 6, 15, 0xa3014314);
        STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
        STEP(I, a, b, c, d, 4, 6, 0xf7537e82);
        STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
        STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb);
        STEP(I, b, c, d, a, 9, 21, 0xeb86d391);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace md5
