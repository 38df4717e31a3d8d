// The program's signal policy, all of it:
//
//   signal                    | what the program does
//   --------------------------+----------------------------------------------------
//   SIGIO                     | handled from the start, before main: any process
//                             | of the same user may send one, and by default it
//                             | would end the run. A lease break is told from any
//                             | other SIGIO by asking the kernel (F_GETLEASE); a
//                             | break is noted and the lease let go at once,
//                             | anything else changes nothing. Left unblocked from
//                             | the lease on, whatever mask the program inherited.
//   SIGTSTP, SIGTTIN, SIGTTOU | handled from the lease on (kept ignored where they
//                             | were ignored at start): the lease is let go, then
//                             | the program stops as by default; the guarded read
//                             | takes it again before the next read. SIGTSTP and
//                             | SIGTTOU are also blocked around each progress
//                             | redraw (CTerminalSignalsHeld; messages go through
//                             | plain stdio): with SIGTTOU blocked the kernel
//                             | raises none for a write from the background, even
//                             | under `stty tostop`, where a handled one would go
//                             | to the whole process group and stop the other
//                             | programs of a pipeline; and Ctrl-Z never lands
//                             | between the foreground check and the write, so
//                             | `bg` can't resume the program right at a write.
//                             | Only a SIGSTOP, or another program taking the
//                             | terminal in between, could still let one line
//                             | through from the background.
//   SIGINT, SIGTERM, SIGHUP,  | handled once a progress line was drawn (kept
//   SIGQUIT                   | ignored where they were ignored at start): the
//                             | lease is let go first, then the output back end
//                             | erases the line when the program is in the
//                             | foreground and the terminal takes the erase at
//                             | once (never while its output is stopped by
//                             | Ctrl-S), then the program dies of the signal as
//                             | by default (SIGQUIT with a core dump where the
//                             | limits allow one). Held back
//                             | around each redraw, so the erase always matches
//                             | the screen; a redraw that the terminal can't take
//                             | at once is skipped, so none is held back longer
//                             | than a write that doesn't block.
//   every other signal        | left as the program was started with it.
//
// Every handler runs with every signal blocked (a full sa_mask), so none runs
// inside another, and does no more than hand the signal to its owner, each of
// whose calls is async-signal-safe, and take the default action. SA_RESTART: a
// signal must not make a read or a write fail.
#include "platform/posix/signals.h"

#include <cerrno>

#include "platform/linux/guarded_read.h"
#include "platform/posix/output_posix.h"

namespace platform::signals {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ends the program, or stops it, by the default action of `signalNumber`,
// from inside its handler, where it is blocked; a stop returns once the
// program is continued, with the handler in place again.
void TakeDefaultAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signalNumber, &action, nullptr);
    raise(signalNumber);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigset_t previous;
    sigprocmask(SIG_UNBLOCK, &only, &previous);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

void OnSigio(int)
{
    const int savedErrno = errno;
    lease_signals::OnSigio();
    errno = savedErrno;
}

// A stopped process can't let its lease go, and a writer would wait for it
// until the run continues or lease-break-time passes.
void OnStop(int stopSignal)
{
    const int savedErrno = errno;
    lease_signals::OnStop();
    TakeDefaultAction(stopSignal, OnStop);
    errno = savedErrno;
}

// The lease goes first: whatever happens on the terminal, no writer waits.
void OnTermination(int signalNumber)
{
    lease_signals::OnTermination();
    output::EraseOnTermination();
    TakeDefaultAction(signalNumber, OnTermination);
}

// Installs `handler` for `signalNumber` unless the program was started with
// it ignored.
void Handle(int signalNumber, void (*handler)(int), bool keepIgnored)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(signalNumber, &action, &previous);
    if (keepIgnored && previous.sa_handler == SIG_IGN) {
        sigaction(signalNumber, &previous, nullptr);
    }
}

// Before main: by default a SIGIO would end the run, whatever it reads.
[[maybe_unused]] const bool g_sigioHandled = [] {
    Handle(SIGIO, OnSigio, false);
    return true;
}();

}  // namespace

CSignalsHeldForLease::CSignalsHeldForLease()
{
    static bool handled = false;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &m_previous);
    if (!handled) {
        handled = true;
        for (const int stopSignal : kStopSignals) {
            Handle(stopSignal, OnStop, true);
        }
    }
}

CSignalsHeldForLease::~CSignalsHeldForLease()
{
    sigdelset(&m_previous, SIGIO);
    sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

CTerminalSignalsHeld::CTerminalSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGTTOU);
    for (const int signalNumber : kTerminatingSignals) {
        sigaddset(&held, signalNumber);
    }
    m_held = sigprocmask(SIG_BLOCK, &held, &m_previous) == 0;
}

CTerminalSignalsHeld::~CTerminalSignalsHeld()
{
    if (m_held) {
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
}

void HandleTerminations()
{
    static bool handled = false;
    if (!handled) {
        handled = true;
        for (const int signalNumber : kTerminatingSignals) {
            Handle(signalNumber, OnTermination, true);
        }
    }
}

}  // namespace platform::signals
