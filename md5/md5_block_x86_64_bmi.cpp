// The block function for x86-64 CPUs with BMI1: ANDN forms ~x & y in one
// instruction, which saves a NOT and a copy in rounds two and four.
#include "md5/md5_block_x86_64.h"

#include "md5/md5.h"
#include "md5/md5_block_x86_64_steps.h"

// Round two: f = (d & b) + (~d & c). The two terms share no bits, so they can
// be added into a one at a time; ~d & c is ready early and b goes through a
// single AND.
#define STEP_G(a, b, c, d, offset, k, s)           \
    "andnl %[" #c "], %[" #d "], %[t]\n\t"         \
    "addl " #offset "(%[data]), %[" #a "]\n\t"     \
    "addl $" #k ", %[" #a "]\n\t"                  \
    "addl %[t], %[" #a "]\n\t"                     \
    "movl %[" #d "], %[t]\n\t"                     \
    "andl %[" #b "], %[t]\n\t"                     \
    "addl %[t], %[" #a "]\n\t"                     \
    "roll $" #s ", %[" #a "]\n\t"                  \
    "addl %[" #b "], %[" #a "]\n\t"

// Round four: f = c ^ (b | ~d) = ~(c ^ (~b & d)), and a + ~x = a - x - 1, so
// the step subtracts c ^ (~b & d) from a + m + k - 1. b goes through ANDN and
// XOR, with no NOT anywhere.
#define STEP_I(a, b, c, d, offset, k, s)           \
    "andnl %[" #d "], %[" #b "], %[t]\n\t"         \
    "addl " #offset "(%[data]), %[" #a "]\n\t"     \
    "addl $(" #k " - 1), %[" #a "]\n\t"            \
    "xorl %[" #c "], %[t]\n\t"                     \
    "subl %[t], %[" #a "]\n\t"                     \
    "roll $" #s ", %[" #a "]\n\t"                  \
    "addl %[" #b "], %[" #a "]\n\t"

namespace md5 {

void BlocksX86_64Bmi(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount)
{
    // The state stays in registers from block to block.
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];
    for (; blockCount != 0; --blockCount, data += kBlockSize) {
        const std::uint32_t a0 = a;
        const std::uint32_t b0 = b;
        const std::uint32_t c0 = c;
        const std::uint32_t d0 = d;
        std::uint32_t t;
        asm(SUMBRIX_MD5_STEPS(STEP_G, STEP_I)
            : [a] "+r"(a), [b] "+r"(b), [c] "+r"(c), [d] "+r"(d), [t] "=&r"(t)
            : [data] "r"(data), "m"(*reinterpret_cast<const std::uint8_t(*)[kBlockSize]>(data))
            : "cc");
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace md5
