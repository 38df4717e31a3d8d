// The printed form of an MD5 value.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The 16 digest bytes as 32 lowercase hexadecimal characters, high nibble
// first, bytes in the order given. Building the string can fail only for lack
// of memory, which raises std::bad_alloc.
platform::NativeString DigestToHexText(const std::uint8_t* digest);
