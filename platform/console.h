// Standard output as the program writes it. When it is a console (any
// character device) each message appears as soon as it is complete; to a file
// or pipe it is gathered in one 4096-byte buffer.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/platform.h"

namespace platform {

void InitializeOutput();

// Writes one message. `format` is program text, ASCII, each '\n' becoming the
// platform's line ending; each "%s" in it is replaced in turn by one of
// `arguments`, a file name or the digest, written as the platform shows text
// from outside.
void WriteMessage(std::string_view format, std::initializer_list<const NativeString*> arguments = {});

// Writes the digest line, `format` with a "%s" for the digest and then one for
// the name, in the form the platform's checksum tools write and read back
// (`md5sum -c` on Unix); on a console the name is shown as in WriteMessage.
void WriteDigestLine(std::string_view format, const NativeString& digest, const NativeString& name);

// Writes out what is buffered; false if any write to standard output failed.
bool FinishOutput();

// A one-line notice on standard error, for when standard output itself failed.
void WriteErrorNotice(std::string_view text);

// The progress line of a long run, drawn on standard error only when that is
// a terminal (a console on Windows) and the program is not a background job
// there; a background job writes nothing there at all, not even to erase.
// Each message and notice erases it before it is written, so the screen at
// the end is that of a run without it (of one put in the background while the
// line showed, the line as it was then). Failed writes are ignored: the line
// changes neither the status nor standard output.

// Whether standard error is such a terminal; decided by InitializeOutput.
bool CanShowProgress();

// The terminal's width now, 80 where it can't be told.
std::size_t GetProgressColumns();

// Draws `line` in place of the one shown before; empty text erases it.
void ShowProgress(std::string_view line);

}  // namespace platform
