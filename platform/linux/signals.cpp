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
//                             | the program stops as by default; read_lease.cpp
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
//                             | lease is let go first, then the line is erased
//                             | when the program is in the foreground and the
//                             | terminal takes the erase at once (never while its
//                             | output is stopped by Ctrl-S), then the program
//                             | dies of the signal as by default (SIGQUIT with a
//                             | core dump where the limits allow one). Held back
//                             | around each redraw, so the erase always matches
//                             | the screen; a redraw that the terminal can't take
//                             | at once is skipped, so none is held back longer
//                             | than a write that doesn't block.
//   every other signal        | left as the program was started with it.
//
// Every handler runs with every signal blocked (a full sa_mask), so none runs
// inside another. The lease's state, shared with the rest of the program, is
// in lock-free atomics; its descriptor is taken out with an exchange, so that
// exactly one caller ever lets a lease go, and the main line otherwise changes
// that state only with every signal blocked (TakeLease). The erase text is a
// plain array: the main line writes it only inside a CTerminalSignalsHeld,
// which holds back exactly the signals whose handler reads it. SA_RESTART: a
// signal must not make a read or a write fail.
#include "platform/linux/signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::signals {
namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free);

// The descriptor that holds the lease, or -1.
std::atomic<int> g_leasedFd{-1};
std::atomic<bool> g_leaseBroken{false};
std::atomic<unsigned> g_leaseStops{0};

// The erase text for a terminating signal; its length is 0 when there is none.
std::array<char, 160> g_eraseText{};
std::atomic<std::size_t> g_eraseLength{0};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Takes the lease's descriptor away from everyone else and lets the lease
// go; false when none was held. Async-signal-safe.
bool LetLeaseGo()
{
    const int fd = g_leasedFd.exchange(-1);
    if (fd < 0) {
        return false;
    }
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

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
    const int fd = g_leasedFd.load();
    // Broken, the lease reads as the type it is being broken to.
    if (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) {
        g_leaseBroken.store(true);
        LetLeaseGo();
    }
    errno = savedErrno;
}

// A stopped process can't let its lease go, and a writer would wait for it
// until the run continues or lease-break-time passes.
void OnStop(int stopSignal)
{
    const int savedErrno = errno;
    if (LetLeaseGo()) {
        g_leaseStops.fetch_add(1);
    }
    TakeDefaultAction(stopSignal, OnStop);
    errno = savedErrno;
}

// The lease goes first: whatever happens on the terminal, no writer waits.
void OnTermination(int signalNumber)
{
    LetLeaseGo();
    const std::size_t length = g_eraseLength.load();
    if (length != 0 && IsForegroundOnErrorTerminal() && CanWriteErrorTerminalNow()) {
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, g_eraseText.data(), length);
    }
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

bool TakeLease(int fd)
{
    static bool handled = false;
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &all, &previous);
    if (!handled) {
        handled = true;
        for (const int stopSignal : kStopSignals) {
            Handle(stopSignal, OnStop, true);
        }
    }
    g_leaseBroken.store(false);
    g_leasedFd.store(fd);
    const bool taken = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const int error = errno;
    if (!taken) {
        g_leasedFd.store(-1);
    }
    sigdelset(&previous, SIGIO);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return taken;
}

void ForgetLease()
{
    g_leasedFd.exchange(-1);
}

bool HoldsLease(int fd)
{
    return g_leasedFd.load() == fd;
}

bool IsLeaseBroken()
{
    return g_leaseBroken.load();
}

unsigned GetLeaseStops()
{
    return g_leaseStops.load();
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

bool CanWriteErrorTerminalNow()
{
    // An error or a hang-up is no wait either: the write fails at once.
    pollfd terminal{STDERR_FILENO, POLLOUT, 0};
    return poll(&terminal, 1, 0) == 1;
}

void WaitForErrorTerminal()
{
    pollfd terminal{STDERR_FILENO, POLLOUT, 0};
    poll(&terminal, 1, -1);
}

bool IsForegroundOnErrorTerminal()
{
    // A terminal that is not the program's own (standard error sent to
    // another one) has no foreground the program could be part of.
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

void SetEraseOnTermination(std::string_view text)
{
    static bool handled = false;
    const std::size_t length = std::min(text.size(), g_eraseText.size());
    std::copy_n(text.begin(), length, g_eraseText.begin());
    g_eraseLength.store(length);
    if (length != 0 && !handled) {
        handled = true;
        for (const int signalNumber : kTerminatingSignals) {
            Handle(signalNumber, OnTermination, true);
        }
    }
}

}  // namespace platform::signals
