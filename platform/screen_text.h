// What a screen may be shown of text from outside, a file name, on every
// platform: a control character would act on the terminal or console instead
// of showing, so each is shown as '?'. The back ends apply this to the
// characters of their own encoding (name_text.h on POSIX, wide_text.h on
// Windows); only how a character is found and written differs.
#pragma once

namespace platform::output {

// Where text from outside goes: to a character device (a terminal, a
// console, or another device, such as /dev/null, which is treated as one) or
// not, and into the digest line or not.
struct CTextPlace {
    bool onCharacterDevice;
    bool inDigestLine;
};

inline constexpr char32_t kControlShownAs = U'?';

// The controls: C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to U+009F).
constexpr bool IsControlCharacter(char32_t character)
{
    return character < 0x20 || character == 0x7F || (character >= 0x80 && character <= 0x9F);
}

// `character` as a screen is shown it.
constexpr char32_t ShownOnScreen(char32_t character)
{
    return IsControlCharacter(character) ? kControlShownAs : character;
}

}  // namespace platform::output
