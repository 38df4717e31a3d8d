// What the POSIX file (posix_file.cpp) asks of the system's guard on a read:
// whether the bytes read from a file are one content of it. POSIX has no
// share modes, so writers are not kept out as on Windows; each system shows
// them as it can. What this header declares is the one part of the POSIX
// back end that each system defines for itself: the Linux guard
// (linux/guarded_read.cpp: a read lease, an inotify watch, the change time)
// or the portable one (posix/portable_guard.cpp: the times and the size); on
// macOS or FreeBSD, kqueue's NOTE_WRITE would take the watch's place.
//
// What a guard must never do: print, read the file, or change the
// descriptor's offset; let a changed file it can see pass IsUnchangedSinceOpen;
// hold anything past EndGuard, which comes before the descriptor is closed.
// Whatever it hands to a signal handler goes through posix/signals.h.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace platform {

// The system's guard on one file's read, from its open to its end: a class
// of the guard unit's own, known here by name only. (Not a virtual interface:
// there is one guard in a build, chosen when it is linked, as the back end
// of platform.h is.)
class CReadGuard;

// Guards the read of `fd`, open for reading, as it was at open (`atOpen`);
// null when there is no memory for it. EndGuard ends it, before the
// descriptor is closed.
CReadGuard* GuardRead(int fd, const struct stat& atOpen);
void EndGuard(CReadGuard* guard);

// False when the system refused the file for a writer that has it open: the
// open fails. A system without a way to refuse a writer says true, and its
// end-of-file check judges the read.
bool IsClearOfWriters(const CReadGuard& guard);

// Before each read. False once a writer is known to have the file: no digest
// of it can be given.
bool BeforeRead(CReadGuard& guard);

// After each read that returned bytes, `count` of them.
void CountRead(CReadGuard& guard, std::uint64_t count);

// At end of file: whether the bytes read are one content of the file.
bool IsUnchangedSinceOpen(const CReadGuard& guard);

// Whether at end of file the regular file read is still the version it was
// at open (`atOpen`), by what it is now (`atEnd`): the same file, with the
// same size and modification time, its change time too where
// `changeTimeCounts`, and every one of its bytes read (`bytesRead`) where its
// size is its content's. Every guard's check ends with it.
bool IsTheVersionRead(const struct stat& atOpen, const struct stat& atEnd, bool changeTimeCounts,
                      std::uint64_t bytesRead);

}  // namespace platform
