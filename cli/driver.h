// The program's entry function, shared by every platform's start-up code.
#pragma once

#include "platform/platform.h"

// `argv` holds `argc` arguments, the program name first, in the platform's
// own path text. Returns the exit status, or ends the process after an error.
int RunSumbrix(int argc, const platform::NativeChar* const* argv);
