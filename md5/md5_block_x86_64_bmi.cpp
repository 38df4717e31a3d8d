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

SUMBRIX_MD5_BLOCK_FUNCTION(BlocksX86_64Bmi, STEP_G, STEP_I)

}  // namespace md5
