#include "digest/digest_text.h"

namespace {

// Index n gives the digit for the value n.
constexpr platform::NativeChar kHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

constexpr int kDigestSize = 16;
constexpr int kTextLength = 2 * kDigestSize;

}  // namespace

// The digits are written into a work area on the stack and the string is
// built from it in one step, so nothing is allocated before that step. The
// work area is the text in its fixed form, the 32 digits and a terminating
// NUL; nothing reads that NUL, as the string is built from the 32 digits by
// their count.
platform::NativeString DigestToHexText(const std::uint8_t* digest)
{
    platform::NativeChar text[kTextLength + 1];
    platform::NativeChar* next = text;
    for (int i = 0; i < kDigestSize; ++i) {
        *next++ = kHexDigits[digest[i] >> 4];
        *next++ = kHexDigits[digest[i] & 0x0F];
    }
    *next = 0;
    return platform::NativeString(text, kTextLength);
}
