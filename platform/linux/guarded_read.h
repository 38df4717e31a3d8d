// The Linux guard on a read (posix/read_guard.h): whether the bytes read
// from a file are one content of it. A read lease shows each writer that opens
// the file while it is held, an inotify watch each write and each writer's
// close, and the change time what a writer can't put back. This unit owns all
// of it: the lease (its system calls, what the signal handlers hand it, the
// stops counted), the watch, the wait for the change time's grain, and the
// verdict at the end of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/stat.h>

#include "platform/posix/read_guard.h"

namespace platform {

// How the lease stood over the whole read.
enum class ELeaseStanding {
    // Held from the open to now: no writer opened the file meanwhile.
    kHeldThroughout,
    // None could be had, or a stop let it go for a while.
    kNotHeldThroughout,
    // A writer broke it, or the kernel took it away unhandled: the file may
    // have changed.
    kLost,
};

// What is known of the file at its end, as the verdict takes it.
struct SReadFacts {
    struct stat atOpen;
    // None when the file could not be asked.
    std::optional<struct stat> atEnd;
    ELeaseStanding lease;
    // False on a file system not known to send every writer through this
    // kernel's open (LeaseSeesEveryWriter).
    bool leaseSeesEveryWriter;
    // Whether the watch saw a write or a writer's close (false without one).
    bool watchSawWriter;
    std::uint64_t bytesRead;
};

// Whether the bytes read are one content of the file: the verdict at its
// end, from the facts alone.
bool IsOneContent(const SReadFacts& facts);

// Whether every writer of a file on a file system of statfs type `type` goes
// through this kernel's open, and so breaks a lease: only on a list of local
// file systems; any other type is taken as one where a change can be made
// behind the mount.
bool LeaseSeesEveryWriter(unsigned long type);

// The earliest time (in nanoseconds since the epoch) from which a change to a
// file on a file system of statfs type `type`, last changed at `changed`, is
// stamped with another change time: the end of the file system's unit that
// holds `changed`.
std::int64_t FirstOtherChangeTime(unsigned long type, const struct timespec& changed);

// The read lease on the file being read: the closest thing Linux has to the
// share mode that keeps writers out on Windows. It keeps none out; it shows
// each of them. At most one a process, as the program reads one file.
class CReadLease {
public:
    enum class ETake {
        kTaken,
        // Not the caller's file and no CAP_LEASE, not a file system with
        // leases: nobody can tell whether a writer has the file.
        kNotToBeHad,
        // Refused: some other open file description has the file open for
        // writing (another process's, or one this program inherited), or a
        // writer opened it as the lease was taken.
        kRefusedForAWriter,
    };
    enum class ERenewal {
        // Held, and nothing broke it.
        kHeld,
        // None held now: none was taken, or a stop let it go and it can't
        // be had again for a reason other than a writer.
        kNone,
        // A writer broke it, or has the file open now that it was to be taken
        // again after a stop.
        kLostToAWriter,
    };

    // Takes the lease on `fd`, a regular file open for reading.
    ETake Take(int fd);

    // Before each read: takes the lease again after a stop let it go. No
    // system call unless it is to be taken again.
    ERenewal Renew();

    ELeaseStanding GetStanding() const;

    bool WasTakenAtOpen() const { return m_taken; }

    // Before the file is closed, which ends the lease: the signal handlers
    // forget its descriptor, whose number a later open may reuse.
    void Forget();

private:
    int m_fd = -1;
    bool m_taken = false;
    unsigned m_stopsAtTake = 0;
    unsigned m_stopsSeen = 0;
};

// An inotify watch on an open file, for what a lease can't show.
class CWatch {
public:
    // Watches the file open as `fd`. Ask IsWatching() whether one could be had.
    explicit CWatch(int fd);
    ~CWatch();

    CWatch(const CWatch&) = delete;
    CWatch& operator=(const CWatch&) = delete;

    bool IsWatching() const { return m_watch >= 0; }

    // Whether anything was written to the file, or a writer closed it, since
    // the watch began; true too when the kernel can't tell.
    bool HasSeenWriter() const;

private:
    int m_watch = -1;
};

// The Linux guard on one file's read, from its open to its end: the
// system's read guard (read_guard.h), whose calls are its own.
class CReadGuard {
public:
    // Guards the read of `fd`, open for reading, as it was at open
    // (`atOpen`): on a regular file, takes the lease where one can be had.
    CReadGuard(int fd, const struct stat& atOpen);
    ~CReadGuard();

    CReadGuard(const CReadGuard&) = delete;
    CReadGuard& operator=(const CReadGuard&) = delete;

    // False when the lease was refused for a writer.
    bool IsClearOfWriters() const { return m_clearOfWriters; }

    // Before each read. False once a writer has opened the file.
    bool BeforeRead();

    void CountRead(std::uint64_t count) { m_bytesRead += count; }

    // At end of file: whether the bytes read are one content of the file.
    bool IsUnchangedSinceOpen() const;

private:
    int m_fd;
    struct stat m_atOpen;
    bool m_clearOfWriters = true;
    unsigned long m_fileSystemType = 0;
    bool m_leaseSeesEveryWriter = false;
    std::uint64_t m_bytesRead = 0;
    CReadLease m_lease;
    std::optional<CWatch> m_watch;
};

}  // namespace platform
