// What the x86-64 block functions share: the steps of rounds one and three,
// the order, message words, constants and shifts of all 64 steps, as inline
// assembly text, and the loop over the blocks.
//
// A step is a = b + rotl(a + f(b, c, d) + m + k, s), and each step needs the b
// the one before it produced, so one block is a single chain of 64 steps and
// its speed is how many operations b passes through per step. Everything that
// needs only a, c, d and the message word is known a step or more earlier and
// runs beside the chain: m and k are added into a first, and f is arranged so
// that b enters it last. Written in assembly because compilers reassociate the
// additions and put b back on the longer path.
//
// Each step macro takes the four state registers in their roles for that step,
// the message word's byte offset in the block, the constant and the shift.
// The assembly refers to the operands [a], [b], [c], [d] (the state), [t] (a
// scratch register) and [data] (the block).
#pragma once

// Round one: f = d ^ (b & (c ^ d)); b goes through AND and XOR.
#define SUMBRIX_MD5_STEP_F(a, b, c, d, offset, k, s) \
    "movl %[" #c "], %[t]\n\t"                       \
    "addl " #offset "(%[data]), %[" #a "]\n\t"       \
    "xorl %[" #d "], %[t]\n\t"                       \
    "addl $" #k ", %[" #a "]\n\t"                    \
    "andl %[" #b "], %[t]\n\t"                       \
    "xorl %[" #d "], %[t]\n\t"                       \
    "addl %[t], %[" #a "]\n\t"                       \
    "roll $" #s ", %[" #a "]\n\t"                    \
    "addl %[" #b "], %[" #a "]\n\t"

// Round three: f = b ^ (c ^ d); b goes through one XOR.
#define SUMBRIX_MD5_STEP_H(a, b, c, d, offset, k, s) \
    "movl %[" #c "], %[t]\n\t"                       \
    "addl " #offset "(%[data]), %[" #a "]\n\t"       \
    "xorl %[" #d "], %[t]\n\t"                       \
    "addl $" #k ", %[" #a "]\n\t"                    \
    "xorl %[" #b "], %[t]\n\t"                       \
    "addl %[t], %[" #a "]\n\t"                       \
    "roll $" #s ", %[" #a "]\n\t"                    \
    "addl %[" #b "], %[" #a "]\n\t"

// All 64 steps of one block, with the variant's own round-two and round-four
// steps.
#define SUMBRIX_MD5_STEPS(STEP_G, STEP_I) \
    SUMBRIX_MD5_STEP_F(a, b, c, d, 0, 0xd76aa478, 7) \
    SUMBRIX_MD5_STEP_F(d, a, b, c, 4, 0xe8c7b756, 12) \
    SUMBRIX_MD5_STEP_F(c, d, a, b, 8, 0x242070db, 17) \
    SUMBRIX_MD5_STEP_F(b, c, d, a, 12, 0xc1bdceee, 22) \
    SUMBRIX_MD5_STEP_F(a, b, c, d, 16, 0xf57c0faf, 7) \
    SUMBRIX_MD5_STEP_F(d, a, b, c, 20, 0x4787c62a, 12) \
    SUMBRIX_MD5_STEP_F(c, d, a, b, 24, 0xa8304613, 17) \
    SUMBRIX_MD5_STEP_F(b, c, d, a, 28, 0xfd469501, 22) \
    SUMBRIX_MD5_STEP_F(a, b, c, d, 32, 0x698098d8, 7) \
    SUMBRIX_MD5_STEP_F(d, a, b, c, 36, 0x8b44f7af, 12) \
    SUMBRIX_MD5_STEP_F(c, d, a, b, 40, 0xffff5bb1, 17) \
    SUMBRIX_MD5_STEP_F(b, c, d, a, 44, 0x895cd7be, 22) \
    SUMBRIX_MD5_STEP_F(a, b, c, d, 48, 0x6b901122, 7) \
    SUMBRIX_MD5_STEP_F(d, a, b, c, 52, 0xfd987193, 12) \
    SUMBRIX_MD5_STEP_F(c, d, a, b, 56, 0xa679438e, 17) \
    SUMBRIX_MD5_STEP_F(b, c, d, a, 60, 0x49b40821, 22) \
    STEP_G(a, b, c, d, 4, 0xf61e2562, 5) \
    STEP_G(d, a, b, c, 24, 0xc040b340, 9) \
    STEP_G(c, d, a, b, 44, 0x265e5a51, 14) \
    STEP_G(b, c, d, a, 0, 0xe9b6c7aa, 20) \
    STEP_G(a, b, c, d, 20, 0xd62f105d, 5) \
    STEP_G(d, a, b, c, 40, 0x02441453, 9) \
    STEP_G(c, d, a, b, 60, 0xd8a1e681, 14) \
    STEP_G(b, c, d, a, 16, 0xe7d3fbc8, 20) \
    STEP_G(a, b, c, d, 36, 0x21e1cde6, 5) \
    STEP_G(d, a, b, c, 56, 0xc33707d6, 9) \
    STEP_G(c, d, a, b, 12, 0xf4d50d87, 14) \
    STEP_G(b, c, d, a, 32, 0x455a14ed, 20) \
    STEP_G(a, b, c, d, 52, 0xa9e3e905, 5) \
    STEP_G(d, a, b, c, 8, 0xfcefa3f8, 9) \
    STEP_G(c, d, a, b, 28, 0x676f02d9, 14) \
    STEP_G(b, c, d, a, 48, 0x8d2a4c8a, 20) \
    SUMBRIX_MD5_STEP_H(a, b, c, d, 20, 0xfffa3942, 4) \
    SUMBRIX_MD5_STEP_H(d, a, b, c, 32, 0x8771f681, 11) \
    SUMBRIX_MD5_STEP_H(c, d, a, b, 44, 0x6d9d6122, 16) \
    SUMBRIX_MD5_STEP_H(b, c, d, a, 56, 0xfde5380c, 23) \
    SUMBRIX_MD5_STEP_H(a, b, c, d, 4, 0xa4beea44, 4) \
    SUMBRIX_MD5_STEP_H(d, a, b, c, 16, 0x4bdecfa9, 11) \
    SUMBRIX_MD5_STEP_H(c, d, a, b, 28, 0xf6bb4b60, 16) \
    SUMBRIX_MD5_STEP_H(b, c, d, a, 40, 0xbebfbc70, 23) \
    SUMBRIX_MD5_STEP_H(a, b, c, d, 52, 0x289b7ec6, 4) \
    SUMBRIX_MD5_STEP_H(d, a, b, c, 0, 0xeaa127fa, 11) \
    SUMBRIX_MD5_STEP_H(c, d, a, b, 12, 0xd4ef3085, 16) \
    SUMBRIX_MD5_STEP_H(b, c, d, a, 24, 0x04881d05, 23) \
    SUMBRIX_MD5_STEP_H(a, b, c, d, 36, 0xd9d4d039, 4) \
    SUMBRIX_MD5_STEP_H(d, a, b, c, 48, 0xe6db99e5, 11) \
    SUMBRIX_MD5_STEP_H(c, d, a, b, 60, 0x1fa27cf8, 16) \
    SUMBRIX_MD5_STEP_H(b, c, d, a, 8, 0xc4ac5665, 23) \
    STEP_I(a, b, c, d, 0, 0xf4292244, 6) \
    STEP_I(d, a, b, c, 28, 0x432aff97, 10) \
    STEP_I(c, d, a, b, 56, 0xab9423a7, 15) \
    STEP_I(b, c, d, a, 20, 0xfc93a039, 21) \
    STEP_I(a, b, c, d, 48, 0x655b59c3, 6) \
    STEP_I(d, a, b, c, 12, 0x8f0ccc92, 10) \
    STEP_I(c, d, a, b, 40, 0xffeff47d, 15) \
    STEP_I(b, c, d, a, 4, 0x85845dd1, 21) \
    STEP_I(a, b, c, d, 32, 0x6fa87e4f, 6) \
    STEP_I(d, a, b, c, 60, 0xfe2ce6e0, 10) \
    STEP_I(c, d, a, b, 24, 0xa3014314, 15) \
    STEP_I(b, c, d, a, 52, 0x4e0811a1, 21) \
    STEP_I(a, b, c, d, 16, 0xf7537e82, 6) \
    STEP_I(d, a, b, c, 44, 0xbd3af235, 10) \
    STEP_I(c, d, a, b, 8, 0x2ad7d2bb, 15) \
    STEP_I(b, c, d, a, 36, 0xeb86d391, 21)

// Defines a block function that runs the 64 steps, with the variant's round-two
// and round-four steps, over each block. The state stays in registers from
// block to block.
#define SUMBRIX_MD5_BLOCK_FUNCTION(name, STEP_G, STEP_I)                                          \
    void name(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount)            \
    {                                                                                              \
        std::uint32_t a = state[0];                                                                \
        std::uint32_t b = state[1];                                                                \
        std::uint32_t c = state[2];                                                                \
        std::uint32_t d = state[3];                                                                \
        for (; blockCount != 0; --blockCount, data += kBlockSize) {                                \
            const std::uint32_t a0 = a;                                                            \
            const std::uint32_t b0 = b;                                                            \
            const std::uint32_t c0 = c;                                                            \
            const std::uint32_t d0 = d;                                                            \
            std::uint32_t t;                                                                       \
            asm(SUMBRIX_MD5_STEPS(STEP_G, STEP_I)                                                  \
                : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [t] "=&r"(t)                 \
                : [data] "r"(data), "m"(*reinterpret_cast<const std::uint8_t(*)[kBlockSize]>(data)) \
                : "cc");                                                                           \
            a += a0;                                                                               \
            b += b0;                                                                               \
            c += c0;                                                                               \
            d += d0;                                                                               \
        }                                                                                          \
        state[0] = a;                                                                              \
        state[1] = b;                                                                              \
        state[2] = c;                                                                              \
        state[3] = d;                                                                              \
    }
