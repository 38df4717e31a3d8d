// The POSIX output back end. Names are bytes and are written as the bytes
// they are, except where that would break the line or the screen: in the
// digest line a name is escaped as md5sum escapes it, and on a terminal no
// control character from a name reaches the screen (the rules are in
// name_text.h).
//
// The progress row is drawn from its start with a carriage return, the rest
// of the row erased with ESC [ K (erase to the end of the line), which every
// terminal in use since the VT100 understands, and the cursor left at the
// row's start. A terminal that re-wraps its rows when it is narrowed (tmux,
// most terminal emulators) splits the line over several rows and keeps the
// cursor on the first of them, so when the line drawn is as wide as the
// terminal now or wider, the next redraw erases to the end of the screen
// (ESC [ J) instead: what is below is the rest of that line, or, on a terminal
// that cuts rows short instead, rows that output going down the screen has not
// reached. A terminal that names no type or "dumb" gets no escape sequence:
// the old text is overwritten with spaces.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/output_backend.h"
#include "platform/posix/name_text.h"
#include "platform/posix/signals.h"

namespace platform::output {
namespace {

// Decided once, by Prepare, from the environment.
ECharset g_charset = ECharset::kAscii;
bool g_plainTerminal = false;

constexpr auto kBlanks = [] {
    std::array<char, 128> blanks{};
    blanks.fill(' ');
    return blanks;
}();

iovec PieceOf(std::string_view text)
{
    return {const_cast<char*>(text.data()), text.size()};
}

// How far spaces over a line `shown` long reach on its row.
std::size_t ReachOnRow(std::size_t shown, std::size_t columns)
{
    return columns != 0 ? std::min(shown, columns - 1) : shown;
}

// The erase text for a terminating signal; its length is 0 when there is
// none. A plain array: the main line writes it only while the signals of
// RedrawHeldSignals are held back, among them every one whose handler reads
// it (EraseOnTermination).
std::array<char, 160> g_eraseText{};
volatile std::sig_atomic_t g_eraseLength = 0;

// Whether the program may write to the terminal of standard error: it is in
// that terminal's foreground, or that terminal is not its own.
// Async-signal-safe.
bool IsForegroundOnErrorTerminal()
{
    // A terminal that is not the program's own (standard error sent to
    // another one) has no foreground the program could be part of.
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// Whether a write to standard error goes through without waiting: false while
// a terminal's output is stopped (Ctrl-S) or its reader lags behind. Only a
// write larger than the room left could still wait. Async-signal-safe.
bool CanWriteErrorTerminalNow()
{
    // An error or a hang-up is no wait either: the write fails at once.
    pollfd terminal{STDERR_FILENO, POLLOUT, 0};
    return poll(&terminal, 1, 0) == 1;
}

// A terminating signal's erase of the progress line shown now (signals.cpp):
// written when the program is in the foreground of standard error's terminal
// and the terminal takes it at once; nothing when no line shows.
void EraseOnTermination()
{
    const auto length = static_cast<std::size_t>(g_eraseLength);
    if (length != 0 && IsForegroundOnErrorTerminal() && CanWriteErrorTerminalNow()) {
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, g_eraseText.data(), length);
    }
}

void SetEraseText(std::string_view text)
{
    const std::size_t length = std::min(text.size(), g_eraseText.size());
    std::copy_n(text.begin(), length, g_eraseText.begin());
    g_eraseLength = static_cast<std::sig_atomic_t>(length);
}

// Arranges the erase of a line `shown` long that a terminating signal makes:
// the terminating signals handled, from the first line drawn on, and what
// their handler writes, from the row's start to the end of the screen, which
// holds all of the line however the window was narrowed since (see the top of
// this file); on a terminal without escape sequences, spaces as far as they
// reach on the row.
void SetEraseOnTermination(std::size_t shown, std::size_t columns)
{
    if (shown != 0) {
        signals::Register(signals::EEvent::kTermination, signals::EOwner::kProgressLine, EraseOnTermination);
    }
    if (shown == 0 || !g_plainTerminal) {
        SetEraseText(shown == 0 ? "" : "\r\x1b[J");
        return;
    }
    std::array<char, kBlanks.size() + 2> erase{};
    const std::size_t reach = std::min(ReachOnRow(shown, columns), kBlanks.size());
    erase[0] = '\r';
    std::fill_n(erase.begin() + 1, reach, ' ');
    erase[reach + 1] = '\r';
    SetEraseText({erase.data(), reach + 2});
}

// Waits until standard error can take a write, or a signal was handled.
void WaitForErrorTerminal()
{
    pollfd terminal{STDERR_FILENO, POLLOUT, 0};
    poll(&terminal, 1, -1);
}

// Holds back, from the foreground check to the end of a progress redraw,
// which must not block in between: the terminating signals, so that their
// erase always matches the screen; SIGTTOU, so that the kernel raises none
// for a write from the background, even under `stty tostop`, where a handled
// one would go to the whole process group and stop the other programs of a
// pipeline; and SIGTSTP, so that Ctrl-Z never lands between the check and
// the write and `bg` can't resume the program right at a write. Only a
// SIGSTOP, or another program taking the terminal in between, could still let
// one line through from the background. (Messages go through plain stdio.)
sigset_t RedrawHeldSignals()
{
    sigset_t held = signals::SignalsOf(signals::EEvent::kTermination);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGTTOU);
    return held;
}

}  // namespace

void Prepare()
{
    g_charset = CharsetOfLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    // Such a terminal (an editor's shell buffer, a CI log) would show an
    // escape sequence as text.
    const char* const type = std::getenv("TERM");
    g_plainTerminal = type == nullptr || *type == '\0' || std::string_view(type) == "dumb";
}

bool IsCharacterDevice(std::FILE* stream)
{
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 && S_ISCHR(status.st_mode);
}

void PutText(std::string_view text, std::FILE* stream)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void PutNativeText(const NativeString& text, CTextPlace place, std::FILE* stream)
{
    CShownName shown(text, place, g_charset);
    for (std::string_view piece; shown.Next(piece);) {
        std::fwrite(piece.data(), 1, piece.size(), stream);
    }
}

void PutDigestLineMark(const NativeString& name, std::FILE* stream)
{
    if (NeedsDigestLineEscape(name)) {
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

std::size_t RedrawErrorTerminalRow(std::string_view text, std::size_t shownLength)
{
    static constexpr std::string_view kEraseToEndOfLine = "\x1b[K";
    static constexpr std::string_view kEraseToEndOfScreen = "\x1b[J";
    const std::size_t columns = GetErrorTerminalColumns();
    std::string_view erase;
    if (g_plainTerminal) {
        // Spaces over the old text as far as it can reach on this row.
        const std::size_t reach = ReachOnRow(shownLength, columns);
        erase = std::string_view(kBlanks.data(), kBlanks.size()).substr(0, reach - std::min(reach, text.size()));
    } else {
        erase = columns != 0 && shownLength >= columns ? kEraseToEndOfScreen : kEraseToEndOfLine;
    }
    // One write, so the row is never seen half redrawn.
    const iovec row[] = {PieceOf("\r"), PieceOf(text), PieceOf(erase), PieceOf("\r")};
    for (;;) {
        {
            // Held from the foreground check to the end of the write
            // (RedrawHeldSignals), which therefore must not block.
            const signals::CSignalsHeld held(RedrawHeldSignals());
            if (!IsForegroundOnErrorTerminal()) {
                SetEraseText({});
                return 0;
            }
            if (CanWriteErrorTerminalNow()) {
                [[maybe_unused]] const ssize_t written = writev(STDERR_FILENO, row, std::size(row));
                SetEraseOnTermination(text.size(), columns);
                return text.size();
            }
        }
        // A terminal that can't take the write now (its output stopped by
        // Ctrl-S) skips a redraw, as another one is due soon. The erase before
        // a message waits for it, as the message will, with every signal let
        // through meanwhile.
        if (!text.empty()) {
            return shownLength;
        }
        WaitForErrorTerminal();
    }
}

// A terminal outlives the programs run in it.
void HoldOwnWindow(std::string_view) {}

}  // namespace platform::output
