// What a platform's output back end (posix/output_posix.cpp,
// windows/output_windows.cpp) supplies to the output policy in output.cpp:
// only what differs between platforms.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "platform/platform.h"
#include "platform/screen_text.h"

namespace platform::output {

// Called once, before anything is written: on POSIX reads the locale's
// character encoding and the terminal's type from the environment; on
// Windows switches the standard streams to binary and installs the handler
// of Ctrl+C.
void Prepare();

// True when `stream` is a character device: a terminal or a console, and also
// any other device (/dev/null, a serial line, NUL on Windows), which is
// written to as a terminal is, as one may be behind it.
bool IsCharacterDevice(std::FILE* stream);

// Program text, ASCII; each '\n' is written as the platform's line ending.
void PutText(std::string_view text, std::FILE* stream);

// A file name or the digest, in the form the platform shows text from outside
// in that place.
void PutNativeText(const NativeString& text, CTextPlace place, std::FILE* stream);

// What the platform's checksum tools put at the start of a digest line whose
// name they write escaped; nothing for other names.
void PutDigestLineMark(const NativeString& name, std::FILE* stream);

// True when standard error is a terminal: a tty, a console.
bool IsErrorTerminal();

// The width in columns of the terminal on standard error; 0 if unknown.
std::size_t GetErrorTerminalColumns();

// Replaces the progress text on the terminal of standard error,
// `shownLength` long (0: none), with `text`, which fits on the row; empty
// text erases it. Goes straight to the terminal, past any buffer; a failed
// write is ignored. Where the cursor is left is the back end's; the next
// call finds the row from there.
// Returns the length of progress text now on the row, which the next call
// is given as `shownLength`:
//   - `text`'s, once drawn;
//   - `shownLength`, where the back end skipped the redraw;
//   - 0 while the program is a background job of the terminal, whose row
//     belongs to the foreground and is not written.
// Until the next call, an interruption that ends the program (Ctrl-C; on
// POSIX also SIGTERM, SIGHUP, SIGQUIT) erases what this call left, as a call
// with empty text would, and only when the program is then in the foreground
// (on POSIX, also only when the terminal takes the erase at once).
std::size_t RedrawErrorTerminalRow(std::string_view text, std::size_t shownLength);

// Where the program's window closes when it ends before anyone could read it
// (Windows, started from Explorer), shows `prompt`, program text, there and
// waits for a key; elsewhere does nothing.
void HoldOwnWindow(std::string_view prompt);

}  // namespace platform::output
