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
namespace {

class CPortableGuard : public CReadGuard {
public:
    CPortableGuard(int fd, const struct stat& atOpen) : m_fd(fd), m_atOpen(atOpen) {}

    bool IsClearOfWriters() const override { return true; }

    bool BeforeRead() override { return true; }

    bool IsUnchangedSinceOpen() const override
    {
        // What is not a regular file has no other version to compare with.
        struct stat atEnd {};
        return !S_ISREG(m_atOpen.st_mode) ||
               (fstat(m_fd, &atEnd) == 0 && IsTheVersionRead(m_atOpen, atEnd, true, m_bytesRead));
    }

private:
    int m_fd;
    struct stat m_atOpen;
};

}  // namespace

CReadGuard* GuardRead(int fd, const struct stat& atOpen)
{
    return new (std::nothrow) CPortableGuard(fd, atOpen);
}

void AdviseReadBuffer(void*, std::size_t, std::int64_t) {}

}  // namespace platform
