// The program's signal policy, all of it:
//
//   signal         | handled from         | its owners do, then
//   ---------------+----------------------+--------------------------------------
//   SIGIO          | the start, before    | the lease (linux/guarded_read.cpp):
//                  | main, where the      | a break, told from any other SIGIO by
//                  | Linux guard is built | asking the kernel, is noted and the
//                  | (any process of the  | lease let go at once; anything else
//                  | same user may send   | changes nothing. The run goes on. Let
//                  | one, and by default  | through from the lease on, whatever
//                  | it ends the run)     | mask the program inherited.
//   SIGTSTP,       | the first lease      | the lease: let go (a stopped process
//   SIGTTIN,       |                      | can't let a writer in), and taken
//   SIGTTOU        |                      | again before the next read. Then the
//                  |                      | program stops as by default.
//   SIGINT,        | the first lease, or  | the lease: let go first, so that no
//   SIGTERM,       | the first progress   | writer waits whatever happens next;
//   SIGHUP,        | line drawn           | the progress line
//   SIGQUIT        |                      | (posix/output_posix.cpp): erased when
//                  |                      | the program is in the foreground and
//                  |                      | the terminal takes the erase at once.
//                  |                      | Then the program dies of the signal as
//                  |                      | by default (SIGQUIT with a core dump
//                  |                      | where the limits allow one).
//   every other    | never                | left as the program was started with
//   signal         |                      | it.
//
// The stop and terminating signals stay ignored where the program was started
// with them ignored (nohup, a shell's background job without job control);
// SIGIO is handled even then, as a lease break must be. The progress redraw
// holds back SIGTSTP, SIGTTOU and the terminating signals from the foreground
// check to the end of its write (output_posix.cpp says why).
//
// Every handler runs with every signal blocked (a full sa_mask), so none runs
// inside another, and does no more than call its owners, each of whose calls
// is async-signal-safe, and take the default action. SA_RESTART on every one:
// a signal must not make a read or a write fail.
#include "platform/posix/signals.h"

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace platform::signals {
namespace {

struct SHandledSignal {
    int signalNumber;
    EEvent event;
    // Left ignored when the program was started with it ignored.
    bool keepIgnored;
    // The default action follows the owners' calls: the program stops, or
    // dies.
    bool thenDefault;
};

constexpr SHandledSignal kHandled[] = {
    {SIGIO, EEvent::kIo, false, false},
    {SIGTSTP, EEvent::kStop, true, true},
    {SIGTTIN, EEvent::kStop, true, true},
    {SIGTTOU, EEvent::kStop, true, true},
    {SIGINT, EEvent::kTermination, true, true},
    {SIGTERM, EEvent::kTermination, true, true},
    {SIGHUP, EEvent::kTermination, true, true},
    {SIGQUIT, EEvent::kTermination, true, true},
};

constexpr int kEvents = 3;
constexpr int kOwners = 2;

// Written only with every signal held back, so no handler reads one half
// written; a plain array, as the program has one thread.
Callback g_callbacks[kEvents][kOwners]{};
// Whether the row of kHandled of the same index was looked at already:
// installed, or kept ignored. Main line only.
bool g_settled[std::size(kHandled)]{};

void OnSignal(int signalNumber);

struct sigaction HandlerAction()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    return action;
}

// Ends the program, or stops it, by the default action of `signalNumber`,
// from inside its handler, where it is blocked; a stop returns once the
// program is continued, with the handler in place again.
void TakeDefaultAction(int signalNumber)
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
    action = HandlerAction();
    sigaction(signalNumber, &action, nullptr);
}

void OnSignal(int signalNumber)
{
    const int savedErrno = errno;
    for (const SHandledSignal& handled : kHandled) {
        if (handled.signalNumber != signalNumber) {
            continue;
        }
        for (const Callback callback : g_callbacks[static_cast<int>(handled.event)]) {
            if (callback != nullptr) {
                callback();
            }
        }
        if (handled.thenDefault) {
            TakeDefaultAction(signalNumber);
        }
    }
    errno = savedErrno;
}

}  // namespace

void Register(EEvent event, EOwner owner, Callback callback)
{
    Callback& slot = g_callbacks[static_cast<int>(event)][static_cast<int>(owner)];
    if (slot == callback) {
        return;
    }
    const CSignalsHeld held(EverySignal());
    slot = callback;
    for (std::size_t row = 0; row < std::size(kHandled); ++row) {
        const SHandledSignal& handled = kHandled[row];
        if (handled.event != event || g_settled[row]) {
            continue;
        }
        g_settled[row] = true;
        struct sigaction previous {};
        if (sigaction(handled.signalNumber, nullptr, &previous) == 0 && handled.keepIgnored &&
            previous.sa_handler == SIG_IGN) {
            continue;
        }
        const struct sigaction action = HandlerAction();
        sigaction(handled.signalNumber, &action, nullptr);
    }
}

sigset_t SignalsOf(EEvent event)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const SHandledSignal& handled : kHandled) {
        if (handled.event == event) {
            sigaddset(&signals, handled.signalNumber);
        }
    }
    return signals;
}

sigset_t EverySignal()
{
    sigset_t all;
    sigfillset(&all);
    return all;
}

CSignalsHeld::CSignalsHeld(const sigset_t& held)
{
    m_held = sigprocmask(SIG_BLOCK, &held, &m_previous) == 0;
}

CSignalsHeld::~CSignalsHeld()
{
    if (m_held) {
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
}

void CSignalsHeld::LetThroughAfter(int signalNumber)
{
    sigdelset(&m_previous, signalNumber);
}

}  // namespace platform::signals
