// The portable guard (read_guard.h): what POSIX alone can tell of a file that
// changes while it is read, its times and its size at the end. Nothing keeps
// a writer out or shows one at the open, so a file held open for writing is
// read; a writer that changes it is seen at the end by the size, the
// modification time or the change time, unless its change left all three as
// they were (within the time stamps' grain, with the size kept). It stands in
// the posix-portable test configuration for a port's own guard, and proves
// that the POSIX back end needs nothing of Linux's; no program is shipped
// with it. With it goes the read buffer's hint, which POSIX has none of.
#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/read_guard.h"

namespace platform {

class CReadGuard {
public:
    CReadGuard(int openFd, const struct stat& statusAtOpen) : fd(openFd), atOpen(statusAtOpen) {}

    int fd;
    struct stat atOpen;
    std::uint64_t bytesRead = 0;
};

CReadGuard* GuardRead(int fd, const struct stat& atOpen)
{
    return new (std::nothrow) CReadGuard(fd, atOpen);
}

void EndGuard(CReadGuard* guard)
{
    delete guard;
}

bool IsClearOfWriters(const CReadGuard&)
{
    return true;
}

bool BeforeRead(CReadGuard&)
{
    return true;
}

void CountRead(CReadGuard& guard, std::uint64_t count)
{
    guard.bytesRead += count;
}

// What is not a regular file has no other version to compare with.
bool IsUnchangedSinceOpen(const CReadGuard& guard)
{
    struct stat atEnd {};
    return !S_ISREG(guard.atOpen.st_mode) ||
           (fstat(guard.fd, &atEnd) == 0 && IsTheVersionRead(guard.atOpen, atEnd, true, guard.bytesRead));
}

void AdviseReadBuffer(void*, std::size_t, std::int64_t) {}

}  // namespace platform
