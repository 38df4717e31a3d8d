// Chooses the block function once per process from what the CPU offers.
#include "md5/md5.h"

namespace md5 {

std::vector<Implementation> SupportedImplementations()
{
    return {{"portable", BlocksPortable}};
}

BlockFunction FastestBlockFunction()
{
    return BlocksPortable;
}

}  // namespace md5
