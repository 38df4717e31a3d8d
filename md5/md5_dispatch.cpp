// Chooses the block function once per process from what the CPU offers.
#include "md5/md5.h"

#if defined(SUMBRIX_MD5_X86_64)
#include <cpuid.h>

#include "md5/md5_block_x86_64.h"
#endif

namespace md5 {

#if defined(SUMBRIX_MD5_X86_64)
namespace {

// CPUID leaf 7, subleaf 0, EBX bit 3; asked once.
bool HasBmi1()
{
    static const bool hasBmi1 = [] {
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_BMI) != 0;
    }();
    return hasBmi1;
}

}  // namespace

std::vector<Implementation> SupportedImplementations()
{
    std::vector<Implementation> implementations{{"portable", BlocksPortable}, {"x86_64", BlocksX86_64}};
    if (HasBmi1()) {
        implementations.push_back({"x86_64_bmi", BlocksX86_64Bmi});
    }
    return implementations;
}

BlockFunction FastestBlockFunction()
{
    return HasBmi1() ? BlocksX86_64Bmi : BlocksX86_64;
}
#else
std::vector<Implementation> SupportedImplementations()
{
    return {{"portable", BlocksPortable}};
}

BlockFunction FastestBlockFunction()
{
    return BlocksPortable;
}
#endif

}  // namespace md5
