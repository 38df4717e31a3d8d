// Every signal the program handles or holds back, in one place (the policy is
// written at the top of signals.cpp). The handlers hand each signal to its
// owner: the lease to the guarded read (guarded_read.h), the erase of the
// progress line to the output back end (output_posix.h). The rest of the Linux
// back end changes signal state only through these calls.
#pragma once

#include <csignal>

namespace platform::signals {

// Holds back every signal for the object's lifetime, while a lease is taken,
// so that no handler sees it half taken; installs the stop signals' handlers
// first, once. Afterwards the mask is the one before, with SIGIO, handled from
// the start, let through whatever mask the program was started with: a lease
// break must be handled.
class CSignalsHeldForLease {
public:
    CSignalsHeldForLease();
    ~CSignalsHeldForLease();

    CSignalsHeldForLease(const CSignalsHeldForLease&) = delete;
    CSignalsHeldForLease& operator=(const CSignalsHeldForLease&) = delete;

private:
    sigset_t m_previous;
};

// Holds back the stop signals that a terminal sends (SIGTSTP, SIGTTOU) and the
// terminating ones (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for the object's
// lifetime: from the foreground check to the end of a progress redraw, which
// must not block in between.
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

// Installs the terminating signals' handlers, once: called when a progress
// line is first drawn.
void HandleTerminations();

}  // namespace platform::signals
