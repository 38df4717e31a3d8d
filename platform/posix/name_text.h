// What a POSIX name, bytes in no known encoding, becomes where it is written:
// in the digest line it is escaped as md5sum escapes it, and on a terminal
// every byte the terminal would act on rather than show becomes '?', as ls
// shows it, by the locale's character encoding. Pure logic, bytes in and text
// out, so that one table of cases can pin every rule.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/screen_text.h"

namespace platform::output {

// The locale's character encoding, as far as it tells which bytes above 0x7F
// a terminal takes for controls.
enum class ECharset {
    // UTF-8: a C1 control is two bytes, 0xC2 0x80 to 0xC2 0x9F; every other
    // byte above 0x7F is shown.
    kUtf8,
    // One byte a character (ISO 8859, KOI8, ...): 0x80 to 0x9F are the C1
    // controls of a terminal in 8-bit mode, such as CSI (0x9B).
    kEightBit,
    // The C (POSIX) locale, where no byte above 0x7F is a character.
    kAscii,
};

// The encoding of the locale that LC_ALL, LC_CTYPE and LANG select, each
// null when unset: the first one set and not empty decides, as for the C
// library; none, "C" and "POSIX" are the C locale. A locale is UTF-8 when
// the codeset part of its name (language_territory.codeset@modifier, or a
// codeset alone) is "UTF-8" or "utf8" in any case, and of one byte a
// character otherwise.
ECharset CharsetOfLocale(const char* lcAll, const char* lcCtype, const char* lang);

// Whether the digest line escapes `name`: it holds a backslash, LF or CR.
bool NeedsDigestLineEscape(std::string_view name);

// `name` as written in `place`, in pieces: runs of the name's own bytes,
// md5sum's escapes ("\\\\", "\\n", "\\r") where the digest line escapes it,
// and on a character device '?' for each control (C0, DEL, and above 0x7F what
// `charset` makes one). The escapes come first, so what a terminal is shown
// of them is printable.
class CShownName {
public:
    CShownName(std::string_view name, CTextPlace place, ECharset charset);

    // The next piece, false after the last.
    bool Next(std::string_view& piece);

private:
    // What the byte at `at` is shown as, empty if as itself; `length` is set
    // to the bytes it stands for.
    std::string_view ReplacementAt(std::size_t at, std::size_t& length) const;

    std::string_view m_name;
    bool m_escape;
    bool m_onCharacterDevice;
    ECharset m_charset;
    std::size_t m_at = 0;
};

}  // namespace platform::output
