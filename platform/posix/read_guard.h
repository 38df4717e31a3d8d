// What the POSIX file (posix_file.cpp) asks of the system's guard on a read:
// whether the bytes read from a file are one content of it. POSIX has no
// share modes, so writers are not kept out as on Windows; each system shows
// them as it can. This header is the one part of the POSIX back end that a
// port replaces: the Linux guard (linux/guarded_read.cpp: a read lease, an
// inotify watch, the change time) or the portable one
// (posix/portable_guard.cpp: the times and the size); on macOS or FreeBSD,
// kqueue's NOTE_WRITE would take the watch's place.
//
// What a guard must never do: print, read the file, or change the
// descriptor's offset; let a changed file it can see pass IsUnchangedSinceOpen;
// hold anything past its destruction, which comes before the descriptor is
// closed. Whatever it hands to a signal handler goes through
// posix/signals.h.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace platform {

class CReadGuard {
public:
    virtual ~CReadGuard() = default;

    // False when the system refused the file for a writer that has it open:
    // the open fails. A system without a way to refuse a writer says true,
    // and its end-of-file check judges the read.
    virtual bool IsClearOfWriters() const = 0;

    // Before each read. False once a writer is known to have the file: no
    // digest of it can be given.
    virtual bool BeforeRead() = 0;

    void CountRead(std::uint64_t count) { m_bytesRead += count; }

    // At end of file: whether the bytes read are one content of the file.
    virtual bool IsUnchangedSinceOpen() const = 0;

protected:
    std::uint64_t m_bytesRead = 0;
};

// The system's guard on the read of `fd`, open for reading, as it was at
// open (`atOpen`), for the caller to delete; null when there is no memory for
// one.
CReadGuard* GuardRead(int fd, const struct stat& atOpen);

// Whether at end of file the regular file read is still the version it was
// at open (`atOpen`), by what it is now (`atEnd`): the same file, with the
// same size and modification time, its change time too where
// `changeTimeCounts`, and every one of its bytes read (`bytesRead`) where its
// size is its content's.
bool IsTheVersionRead(const struct stat& atOpen, const struct stat& atEnd, bool changeTimeCounts,
                      std::uint64_t bytesRead);

}  // namespace platform
