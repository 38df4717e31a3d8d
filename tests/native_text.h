// Test helpers for the platform's path text.
#pragma once

#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#define PLATFORM_TEXT(literal) L##literal
#else
#define PLATFORM_TEXT(literal) literal
#endif

// ASCII text in the platform's path form, back to a plain string.
inline std::string Narrow(const platform::NativeString& text)
{
    return std::string(text.begin(), text.end());
}
