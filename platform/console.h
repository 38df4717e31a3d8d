// Standard output as the program writes it. When it is a console (any
// character device) each message appears as soon as it is complete; to a file
// or pipe it is gathered in one 4096-byte buffer.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace platform {

void InitializeOutput();

// Program text, ASCII; each '\n' becomes the platform's line ending.
void WriteText(std::string_view text);

// A file name or digest, written as the platform's console would show it.
void WriteNativeText(const NativeString& text);

// Marks the end of one message.
void EndMessage();

// Writes out what is buffered; false if any write to standard output failed.
bool FinishOutput();

// A one-line notice on standard error, for when standard output itself failed.
void WriteErrorNotice(std::string_view text);

}  // namespace platform
