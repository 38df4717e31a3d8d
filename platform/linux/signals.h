// Every signal the program handles or holds back, in one place (the policy is
// written at the top of signals.cpp). The rest of the Linux back end changes
// signal state only through these calls.
#pragma once

#include <csignal>
#include <string_view>

namespace platform::signals {

// The read lease as the handlers see it: at most one a process, as the
// program reads one file.

// Takes a read lease on `fd` with every signal held back, so that no handler
// sees it half taken; installs the stop signals' handlers first, and leaves
// SIGIO, handled from the start, unblocked, whatever mask the program was
// started with. False when the kernel refused it; errno tells why (EAGAIN: a
// writer has the file open).
bool TakeLease(int fd);

// Takes the lease away from the handlers, before the file is closed.
void ForgetLease();

// Whether the lease on `fd` is the one the handlers hold now.
bool HoldsLease(int fd);

// Whether a writer broke a lease since the last TakeLease.
bool IsLeaseBroken();

// How many times a stop signal let the lease go, since the program started.
unsigned GetLeaseStops();

// Holds back the stop signals that a terminal sends (SIGTSTP, SIGTTOU) and the
// terminating ones (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for the object's
// lifetime: from the foreground check to the end of a progress redraw, which
// must not block in between (CanWriteErrorTerminalNow).
class CTerminalSignalsHeld {
public:
    CTerminalSignalsHeld();
    ~CTerminalSignalsHeld();

    CTerminalSignalsHeld(const CTerminalSignalsHeld&) = delete;
    CTerminalSignalsHeld& operator=(const CTerminalSignalsHeld&) = delete;

private:
    sigset_t m_previous;
    bool m_held;
};

// Whether a write to standard error goes through without waiting: false while
// a terminal's output is stopped (Ctrl-S) or its reader lags behind. Only a
// write larger than the room left could still wait. Async-signal-safe.
bool CanWriteErrorTerminalNow();

// Waits until standard error can take a write, or a signal was handled.
void WaitForErrorTerminal();

// Whether the program may write to the terminal of standard error: it is in
// that terminal's foreground, or that terminal is not its own. Async-signal-safe.
bool IsForegroundOnErrorTerminal();

// What a terminating signal writes to standard error before the program dies
// of it, when the program is then in the foreground and the terminal takes it
// at once: the bytes that erase the progress line shown now; empty text when
// none shows. Called only while a CTerminalSignalsHeld is in scope. The first
// text that is not empty installs the handlers.
void SetEraseOnTermination(std::string_view text);

}  // namespace platform::signals
