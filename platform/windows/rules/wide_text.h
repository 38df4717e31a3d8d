// What a Windows name, UTF-16 code units, becomes where it is written: UTF-8
// to a file or a pipe, which checksum tools read, and on a console UTF-16 for
// the console's wide-character API, with each control shown as '?'
// (screen_text.h). A name may hold a surrogate without its other half; that
// is U+FFFD in both places. Pure logic, built and unit-tested on every
// platform: each wchar_t holds one code unit (on Windows that is its size;
// elsewhere only the low 16 bits are read).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::output {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The characters of UTF-16 text in turn, a surrogate pair as one.
class CWideCharacters {
public:
    explicit CWideCharacters(std::wstring_view text);

    // The next character, false after the last.
    bool Next(char32_t& character);

private:
    std::wstring_view m_text;
    std::size_t m_at = 0;
};

inline constexpr std::size_t kMaxUtf8Length = 4;
inline constexpr std::size_t kMaxUtf16Length = 2;

// `character` in UTF-8 at `bytes`, which has room for kMaxUtf8Length;
// returns how many bytes it took.
std::size_t EncodeUtf8(char32_t character, char* bytes);

// `character` in UTF-16 at `units`, which has room for kMaxUtf16Length;
// returns how many units it took.
std::size_t EncodeUtf16(char32_t character, wchar_t* units);

// A name is written in pieces of whole characters, each at least
// kPieceLength long but the last, so that a long name takes few calls.
inline constexpr std::size_t kPieceLength = 128;
// Room for a piece of either form.
inline constexpr std::size_t kPieceRoom = kPieceLength + kMaxUtf8Length;

// The next piece of `characters` as it goes to a file or a pipe, UTF-8, at
// `bytes`, which has room for kPieceRoom; returns its length, 0 after the
// last.
std::size_t NextFilePiece(CWideCharacters& characters, char* bytes);

// The next piece of `characters` as it goes to a console, UTF-16 with each
// control shown as ShownOnScreen shows it, at `units`, which has room for
// kPieceRoom; returns its length, 0 after the last.
std::size_t NextConsolePiece(CWideCharacters& characters, wchar_t* units);

}  // namespace platform::output
