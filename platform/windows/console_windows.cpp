// The Windows console. The streams are switched to binary so that the C
// runtime translates nothing; this file writes each line ending as CR LF and
// turns UTF-16 names into bytes itself, so the text is the same on a console,
// in a file and in a pipe. The progress row is drawn with the console API,
// which every Windows console has, rather than escape sequences, which need
// the console's mode changed and put back.
#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/console_backend.h"

namespace platform::console {
namespace {

void PutByte(char byte, std::FILE* stream)
{
    if (byte == '\n') {
        std::fputc('\r', stream);
    }
    std::fputc(byte, stream);
}

// Names are shown one byte per UTF-16 code unit: up to U+00FF the byte of the
// same value, anything above (each half of a surrogate pair too) as '?'.
char ConsoleByte(wchar_t unit)
{
    return unit <= 0xFF ? static_cast<char>(unit) : '?';
}

}  // namespace

void PrepareStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool IsCharacterDevice(std::FILE* stream)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return GetFileType(handle) == FILE_TYPE_CHAR;
}

void PutText(std::string_view text, std::FILE* stream)
{
    for (const char byte : text) {
        PutByte(byte, stream);
    }
}

// The same bytes in every place: Windows names hold no character below 0x20,
// and the backslash, the path separator, is written as it is.
void PutNativeText(const NativeString& text, CTextPlace, std::FILE* stream)
{
    for (const wchar_t unit : text) {
        PutByte(ConsoleByte(unit), stream);
    }
}

void PutDigestLineMark(const NativeString&, std::FILE*) {}

bool IsErrorTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t GetErrorTerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    // The visible part of the row, which may be narrower than the buffer.
    const int visible = info.srWindow.Right - info.srWindow.Left + 1;
    return static_cast<std::size_t>(std::clamp<int>(visible, 0, info.dwSize.X));
}

// A console has no background jobs; the whole row is blanked after the text,
// whatever was on it.
bool RedrawErrorTerminalRow(std::string_view text, std::size_t)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || text.size() >= static_cast<std::size_t>(info.dwSize.X)) {
        return true;
    }
    const SHORT row = info.dwCursorPosition.Y;
    const SHORT end = static_cast<SHORT>(text.size());
    DWORD done = 0;
    SetConsoleCursorPosition(console, COORD{0, row});
    WriteConsoleA(console, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    // Blanks the rest of the row; the cursor stays after the text.
    FillConsoleOutputCharacterA(console, ' ', static_cast<DWORD>(info.dwSize.X - end), COORD{end, row}, &done);
    return true;
}

}  // namespace platform::console
