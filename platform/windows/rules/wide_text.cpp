/*
 * Turns UTF-16 code units into characters, and those into pieces of text ready to write. Both
 * piece functions pull whole characters from the caller's CWideCharacters, whose position is the
 * only state kept between calls, so calling one repeatedly walks the name once, until it returns
 * 0. The file form encodes each character as it is; the console form passes it through
 * ShownOnScreen first.
 */
#include "platform/windows/rules/wide_text.h"

#include "platform/screen_text.h"

namespace platform::output {
namespace {

constexpr bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

CWideCharacters::CWideCharacters(std::wstring_view text) : m_text(text) {}

bool CWideCharacters::Next(char32_t& character)
{
    if (m_at == m_text.size()) {
        return false;
    }
    const auto unit = static_cast<char16_t>(m_text[m_at++]);
    // A high surrogate that ends the text skips this block and becomes the replacement character.
    if (IsHighSurrogate(unit) && m_at < m_text.size()) {
        const auto next = static_cast<char16_t>(m_text[m_at]);
        // When the next unit is no low surrogate it is not consumed, so the following call reads
        // it as a character of its own.
        if (IsLowSurrogate(next)) {
            ++m_at;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            character = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{next} - 0xDC00);
            return true;
        }
    }
    character = IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacementCharacter : char32_t{unit};
    return true;
}

std::size_t EncodeUtf8(char32_t character, char* bytes)
{
    const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    if (character < 0x80) {
        bytes[0] = byte(character);
        return 1;
    }
    if (character < 0x800) {
        bytes[0] = byte(0xC0 | (character >> 6));
        bytes[1] = byte(0x80 | (character & 0x3F));
        return 2;
    }
    // U+20AC takes this branch and becomes E2 82 AC.
    if (character < 0x10000) {
        bytes[0] = byte(0xE0 | (character >> 12));
        bytes[1] = byte(0x80 | ((character >> 6) & 0x3F));
        bytes[2] = byte(0x80 | (character & 0x3F));
        return 3;
    }
    bytes[0] = byte(0xF0 | (character >> 18));
    bytes[1] = byte(0x80 | ((character >> 12) & 0x3F));
    bytes[2] = byte(0x80 | ((character >> 6) & 0x3F));
    bytes[3] = byte(0x80 | (character & 0x3F));
    return 4;
}

std::size_t EncodeUtf16(char32_t character, wchar_t* units)
{
    if (character < 0x10000) {
        units[0] = static_cast<wchar_t>(character);
        return 1;
    }
    const char32_t offset = character - 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (offset >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    return 2;
}

std::size_t NextFilePiece(CWideCharacters& characters, char* bytes)
{
    std::size_t length = 0;
    // Length is tested before Next, so a full piece never takes a character it would then lose.
    // The last character may start at 127 and add 4 bytes, 131 in all, within kPieceRoom.
    for (char32_t character = 0; length < kPieceLength && characters.Next(character);) {
        length += EncodeUtf8(character, bytes + length);
    }
    return length;
}

std::size_t NextConsolePiece(CWideCharacters& characters, wchar_t* units)
{
    std::size_t length = 0;
    for (char32_t character = 0; length < kPieceLength && characters.Next(character);) {
        length += EncodeUtf16(ShownOnScreen(character), units + length);
    }
    return length;
}

}  // namespace platform::output
