// The Unix console. Names are bytes and are written as the bytes they are,
// except where that would break the line or the screen: in the digest line a
// name is escaped as md5sum escapes it, and on a terminal no control character
// from a name reaches the screen. The progress row is redrawn with a carriage
// return and ESC [ K (erase to the end of the line), which every terminal in
// use since the VT100 understands.
#include <algorithm>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console_backend.h"

namespace platform::console {
namespace {

// md5sum writes a name holding a backslash, LF or CR with those three escaped
// and a backslash at the start of the line, the form `md5sum -c` reads back;
// every other name as it is.
bool NeedsEscape(const NativeString& name)
{
    return name.find_first_of("\\\n\r") != NativeString::npos;
}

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

// The bytes a terminal would act on rather than show: C0 controls, DEL, and a
// C1 control in UTF-8 (0xC2 0x80 to 0xC2 0x9F), two bytes. Returns how many
// bytes at `at` form one, or 0.
std::size_t ControlLength(const NativeString& text, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
        return 1;
    }
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        return next >= 0x80 && next <= 0x9F ? 2 : 0;
    }
    return 0;
}

}  // namespace

void PrepareStreams() {}

bool IsCharacterDevice(std::FILE* stream)
{
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 && S_ISCHR(status.st_mode);
}

void PutText(std::string_view text, std::FILE* stream)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// On a console each control is shown as '?', as ls does; the escapes come
// first, so what a terminal sees of them is printable.
void PutNativeText(const NativeString& text, CTextPlace place, std::FILE* stream)
{
    const bool escape = place.inDigestLine && NeedsEscape(text);
    if (!escape && !place.onConsole) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    for (std::size_t at = 0; at < text.size();) {
        const char* escaped = escape ? EscapeOf(text[at]) : nullptr;
        const std::size_t control = place.onConsole ? ControlLength(text, at) : 0;
        if (escaped != nullptr) {
            std::fputs(escaped, stream);
            ++at;
        } else if (control != 0) {
            std::fputc('?', stream);
            at += control;
        } else {
            std::fputc(text[at], stream);
            ++at;
        }
    }
}

void PutDigestLineMark(const NativeString& name, std::FILE* stream)
{
    if (NeedsEscape(name)) {
        std::fputc('\\', stream);
    }
}

bool IsErrorTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

std::size_t GetErrorTerminalColumns()
{
    struct winsize size {};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool IsForegroundOnErrorTerminal()
{
    // A terminal that is not the program's own (stderr sent to another one)
    // has no foreground the program could be part of: it may draw there.
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

void RedrawErrorTerminalRow(std::string_view text)
{
    // One write, so the row is never seen half redrawn.
    static constexpr std::string_view kEraseToEnd = "\x1b[K";
    char row[256];
    if (text.size() + 1 + kEraseToEnd.size() > sizeof row) {
        return;
    }
    row[0] = '\r';
    char* const end = std::copy(kEraseToEnd.begin(), kEraseToEnd.end(), std::copy(text.begin(), text.end(), row + 1));
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, row, static_cast<std::size_t>(end - row));
}

}  // namespace platform::console
