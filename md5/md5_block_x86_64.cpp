// The block function for any x86-64 CPU.
#include "md5/md5_block_x86_64.h"

#include "md5/md5.h"
#include "md5/md5_block_x86_64_steps.h"

// Round two: f = (d & b) + (~d & c). The two terms share no bits, so they can
// be added into a one at a time; ~d & c is ready early and b goes through a
// single AND.
#define STEP_G(a, b, c, d, offset, k, s)       \
    "movl %[" #d "], %[t]\n\t"                 \
    "addl " #offset "(%[data]), %[" #a "]\n\t" \
    "notl %[t]\n\t"                            \
    "addl $" #k ", %[" #a "]\n\t"              \
    "andl %[" #c "], %[t]\n\t"                 \
    "addl %[t], %[" #a "]\n\t"                 \
    "movl %[" #d "], %[t]\n\t"                 \
    "andl %[" #b "], %[t]\n\t"                 \
    "addl %[t], %[" #a "]\n\t"                 \
    "roll $" #s ", %[" #a "]\n\t"              \
    "addl %[" #b "], %[" #a "]\n\t"

// Round four: f = c ^ (b | ~d); ~d is ready early, b goes through OR and XOR.
#define STEP_I(a, b, c, d, offset, k, s)       \
    "movl %[" #d "], %[t]\n\t"                 \
    "addl " #offset "(%[data]), %[" #a "]\n\t" \
    "notl %[t]\n\t"                            \
    "addl $" #k ", %[" #a "]\n\t"              \
    "orl %[" #b "], %[t]\n\t"                  \
    "xorl %[" #c "], %[t]\n\t"                 \
    "addl %[t], %[" #a "]\n\t"                 \
    "roll $" #s ", %[" #a "]\n\t"              \
    "addl %[" #b "], %[" #a "]\n\t"

namespace md5 {

SUMBRIX_MD5_BLOCK_FUNCTION(BlocksX86_64, STEP_G, STEP_I)

}  // namespace md5
