// Standard output as the program writes it, the same policy on every
// platform (output.cpp, over the back end of output_backend.h). When it is a
// character device (a terminal, a console) each message appears as soon as it
// is complete; to a file or pipe it is gathered in one 4096-byte buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// Never defined: a constant expression that reaches a call to it does not
// compile, which is how CMessage refuses a text.
void MessageTextHasTheWrongNumberOfPlaceholders();

// Program text, ASCII, each '\n' becoming the platform's line ending, with
// exactly `kArguments` "%s", each replaced in turn by a file name or the
// digest. The count is checked when the message is compiled, so a message
// and the arguments it is written with can't disagree at run time.
template <std::size_t kArguments>
class CMessage {
public:
    consteval CMessage(const char* text) : m_text(text)
    {
        std::size_t placeholders = 0;
        for (std::size_t at = m_text.find("%s"); at != std::string_view::npos; at = m_text.find("%s", at + 2)) {
            ++placeholders;
        }
        if (placeholders != kArguments) {
            MessageTextHasTheWrongNumberOfPlaceholders();
        }
    }

    constexpr std::string_view GetText() const { return m_text; }

private:
    std::string_view m_text;
};

// Starts the output of a run, before anything is written: asks what standard
// output and standard error are, and forgets any progress line an earlier
// start drew.
void InitializeOutput();

// Writes one message; a file name in it is written as the platform shows text
// from outside.
void WriteMessage(CMessage<0> message);
void WriteMessage(CMessage<1> message, const NativeString& argument);

// Writes the digest line, a message with the digest and then the name, in the
// form the platform's checksum tools write and read back (`md5sum -c` on
// Linux); on a character device the name is shown as in WriteMessage.
void WriteDigestLine(CMessage<2> message, const NativeString& digest, const NativeString& name);

// Writes out what is buffered and closes standard output, as the last thing
// done with it; false if any write to it failed, or the close did (where a
// file system reports a write it could not store).
bool FinishOutput();

// A one-line notice on standard error, for when standard output itself failed.
void WriteErrorNotice(CMessage<0> text);

// The end of every run. A window that would close with the program before the
// last line could be read (on Windows, one Explorer opened for it) shows
// `prompt` and stays until a key is pressed; anywhere else, and whenever
// standard input or output is not that window, this returns at once.
void KeepWindowToBeRead(CMessage<0> prompt);

// The progress line of a long run, drawn on standard error only when that is
// a terminal (a console on Windows) and the program is not a background job
// there; a background job writes nothing there at all, not even to erase.
// Each message and notice erases it before it is written, so the screen at
// the end is that of a run without it (of one put in the background while the
// line showed, the line as it was then); so does an interruption that ends
// the program in the foreground (Ctrl-C; on POSIX also SIGTERM, SIGHUP,
// SIGQUIT, when the terminal takes the erase at once).
// Failed writes are ignored: the line changes neither the status nor standard
// output.

// Whether standard error is such a terminal; decided by InitializeOutput.
bool CanShowProgress();

// The terminal's width now, 80 where it can't be told.
std::size_t GetProgressColumns();

// Draws `line` in place of the one shown before; empty text erases it.
void ShowProgress(std::string_view line);

}  // namespace platform
