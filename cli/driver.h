// The program's entry function, shared by every platform's start-up code.
#pragma once

#include "platform/platform.h"

// `argv` holds `argc` arguments, the program name first, in the platform's
// own path text. Returns the exit status, after an error too. Only a signal or
// event from outside ends the process before it returns: an interruption
// (Ctrl-C; on Linux also SIGTERM, SIGHUP, SIGQUIT), on Linux a write to a pipe
// whose reader has gone (SIGPIPE, status 141 in the shell) or to a file that
// a file size limit keeps from growing (SIGXFSZ, status 153), and on Windows
// Ctrl+Break, the console closed, logoff and shutdown.
int RunSumbrix(int argc, const platform::NativeChar* const* argv);
