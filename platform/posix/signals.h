// Every signal the program handles, in one table (signals.cpp): the owners
// register what they need, and this unit installs each handler once, with
// every signal held back. It calls no owner but through what was registered,
// so it depends on none of them. The mask guard here is the only other way
// the back end changes signal state.
#pragma once

#include <csignal>

namespace platform::signals {

// What a handled signal is handed to its owners as; the table in signals.cpp
// says which signals carry each.
enum class EEvent {
    // SIGIO: for the read lease, maybe a break.
    kIo,
    // A stop from the terminal or a job-control shell, before the program
    // stops.
    kStop,
    // A terminating signal from the terminal or another process, before the
    // program dies of it.
    kTermination,
};

// Who is handed an event, in the order they are called: the lease first, so
// that no writer waits on whatever the terminal does.
enum class EOwner {
    kLease,
    kProgressLine,
};

// An owner's part of a handler: async-signal-safe (the handler keeps errno
// as it found it).
using Callback = void (*)();

// Hands `event` to `owner`'s `callback` from now on, and installs the handler
// of each signal that carries the event unless it already is, or the table
// keeps the signal ignored because the program was started with it ignored.
// Does nothing when this callback is registered already.
void Register(EEvent event, EOwner owner, Callback callback);

// The signals that carry `event`.
sigset_t SignalsOf(EEvent event);

// Holds back a set of signals for the object's lifetime; afterwards the mask
// is the one before, but for the signals let through.
class CSignalsHeld {
public:
    explicit CSignalsHeld(const sigset_t& held);
    ~CSignalsHeld();

    CSignalsHeld(const CSignalsHeld&) = delete;
    CSignalsHeld& operator=(const CSignalsHeld&) = delete;

    // Unblocks `signalNumber` when the hold ends, whatever mask was before.
    void LetThroughAfter(int signalNumber);

private:
    sigset_t m_previous;
    bool m_held;
};

// Every signal, for a hold that no handler may see into.
sigset_t EverySignal();

}  // namespace platform::signals
