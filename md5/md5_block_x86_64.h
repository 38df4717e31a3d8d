// The x86-64 block functions. Each has the signature of md5::BlockFunction
// and leaves exactly the state BlocksPortable leaves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace md5 {

// Any x86-64 CPU.
void BlocksX86_64(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount);

// CPUs with BMI1, whose ANDN shortens rounds two and four.
void BlocksX86_64Bmi(std::uint32_t state[4], const std::uint8_t* data, std::size_t blockCount);

}  // namespace md5
