// What the Linux output back end (output_posix.cpp) gives the signal handlers
// (signals.cpp), beyond the calls of output_backend.h.
#pragma once

namespace platform::output {

// A terminating signal's erase of the progress line shown now: written when
// the program is in the foreground of standard error's terminal and the
// terminal takes it at once; nothing when no line shows. Async-signal-safe.
void EraseOnTermination();

}  // namespace platform::output
