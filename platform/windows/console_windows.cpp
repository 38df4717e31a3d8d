// Windows standard output. The streams are switched to binary so that the C
// runtime translates nothing; this file writes each line ending as CR LF and
// turns UTF-16 names into bytes itself, so the text is the same on a console,
// in a file and in a pipe.
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/console.h"

namespace platform {
namespace {

constexpr std::size_t kOutputBufferSize = 4096;
bool g_flushEachMessage = false;

void PutByte(char byte, std::FILE* stream)
{
    if (byte == '\n') {
        std::fputc('\r', stream);
    }
    std::fputc(byte, stream);
}

void PutText(std::string_view text, std::FILE* stream)
{
    for (const char byte : text) {
        PutByte(byte, stream);
    }
}

// Names are shown one byte per UTF-16 code unit: up to U+00FF the byte of the
// same value, anything above (each half of a surrogate pair too) as '?'.
char ConsoleByte(wchar_t unit)
{
    return unit <= 0xFF ? static_cast<char>(unit) : '?';
}

}  // namespace

void InitializeOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    g_flushEachMessage = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize);
}

void WriteText(std::string_view text)
{
    PutText(text, stdout);
}

void WriteNativeText(const NativeString& text)
{
    for (const wchar_t unit : text) {
        PutByte(ConsoleByte(unit), stdout);
    }
}

void EndMessage()
{
    if (g_flushEachMessage) {
        std::fflush(stdout);
    }
}

bool FinishOutput()
{
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

void WriteErrorNotice(std::string_view text)
{
    PutText(text, stderr);
    std::fflush(stderr);
}

}  // namespace platform
