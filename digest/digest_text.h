// The printed form of an MD5 value.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Index n gives the digit for the value n.
inline constexpr platform::NativeChar kHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The 16 digest bytes as 32 lowercase hexadecimal characters, high nibble
// first, bytes in the order given. Building the string can fail only for lack
// of memory, which raises std::bad_alloc.
platform::NativeString DigestToHexText(const std::uint8_t* digest);
