#include "platform/posix/name_text.h"

#include "platform/ascii_case.h"
#include "platform/screen_text.h"

namespace platform::output {
namespace {

const char* EscapeOf(char byte)
{
    switch (byte) {
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    default:
        return nullptr;
    }
}

// How many bytes at `at` form a control in `charset`, or 0. In the C locale
// no byte above 0x7F is a character, so each is shown as a control is.
std::size_t ControlLength(std::string_view text, std::size_t at, ECharset charset)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        return IsControlCharacter(byte) ? 1 : 0;
    }
    switch (charset) {
    case ECharset::kUtf8:
        // The only controls above 0x7F, the C1 ones, are among U+0080 to
        // U+00BF, which UTF-8 writes as 0xC2 and a continuation byte of the
        // same value.
        if (byte == 0xC2 && at + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + 1]);
            return next >= 0x80 && IsControlCharacter(next) ? 2 : 0;
        }
        return 0;
    case ECharset::kEightBit:
        return IsControlCharacter(byte) ? 1 : 0;
    case ECharset::kAscii:
        return 1;
    }
    return 0;
}

}  // namespace

// The environment, not setlocale and nl_langinfo: the program is linked
// statically, and a static glibc can load the system's locales only where
// they match its own version. The variables are what the user set, so a
// locale named but not installed is still taken by its name, the encoding the
// terminal was most likely set up for.
ECharset CharsetOfLocale(const char* lcAll, const char* lcCtype, const char* lang)
{
    const char* locale = nullptr;
    for (const char* value : {lcAll, lcCtype, lang}) {
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    const std::string_view name = locale != nullptr ? locale : "C";
    if (name == "C" || name == "POSIX") {
        return ECharset::kAscii;
    }
    // A name that is only a codeset, as macOS sets LC_CTYPE=UTF-8 and ssh
    // passes it on, is taken as one.
    const std::size_t dot = name.find('.');
    std::string_view codeset = dot != std::string_view::npos ? name.substr(dot + 1) : name;
    codeset = codeset.substr(0, codeset.find('@'));
    return EqualsIgnoringAsciiCase(codeset, "utf-8") || EqualsIgnoringAsciiCase(codeset, "utf8")
               ? ECharset::kUtf8
               : ECharset::kEightBit;
}

bool NeedsDigestLineEscape(std::string_view name)
{
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

CShownName::CShownName(std::string_view name, CTextPlace place, ECharset charset)
    : m_name(name), m_escape(place.inDigestLine && NeedsDigestLineEscape(name)), m_onCharacterDevice(place.onCharacterDevice),
      m_charset(charset)
{
}

bool CShownName::Next(std::string_view& piece)
{
    if (m_at == m_name.size()) {
        return false;
    }
    std::size_t length = 0;
    piece = ReplacementAt(m_at, length);
    if (!piece.empty()) {
        m_at += length;
        return true;
    }
    const std::size_t start = m_at;
    do {
        ++m_at;
    } while (m_at < m_name.size() && ReplacementAt(m_at, length).empty());
    piece = m_name.substr(start, m_at - start);
    return true;
}

std::string_view CShownName::ReplacementAt(std::size_t at, std::size_t& length) const
{
    length = 1;
    if (const char* escaped = m_escape ? EscapeOf(m_name[at]) : nullptr) {
        return escaped;
    }
    length = m_onCharacterDevice ? ControlLength(m_name, at, m_charset) : 0;
    return length != 0 ? "?" : "";
}

}  // namespace platform::output
