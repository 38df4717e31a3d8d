#include "digest/digest_text.h"

platform::NativeString DigestToHexText(const std::uint8_t* digest)
{
    platform::NativeChar text[33];
    platform::NativeChar* next = text;
    for (int i = 0; i < 16; ++i) {
        *next++ = kHexDigits[digest[i] >> 4];
        *next++ = kHexDigits[digest[i] & 0x0F];
    }
    *next = 0;
    return platform::NativeString(text, 32);
}
