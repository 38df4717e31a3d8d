// The program's entry function, shared by every platform's start-up code.
#pragma once

#include "platform/platform.h"

// `argv` holds `argc` arguments, the program name first, in the platform's
// own path text. Returns the exit status, after an error too; only an
// interruption (Ctrl-C; on Linux also SIGTERM, SIGHUP, SIGQUIT) ends the process
// before it returns.
int RunSumbrix(int argc, const platform::NativeChar* const* argv);
