// IN_MODIFY sees every write, truncate and fallocate through the local file
// system, whatever its timestamps keep: a writer that puts the modification
// time back has still written. IN_CLOSE_WRITE sees each writer that closes the
// file, also one that wrote only through a mapping or with Linux AIO, which
// raise no IN_MODIFY, and one that opened and closed it while the program was
// stopped. The watch is taken through /proc/self/fd, so it is on the file that
// was opened, not on whatever the name names by now. Without /proc, or past
// the descriptor, instance or watch limit, there is none.
#include "platform/linux/watch.h"

#include <cstdio>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

CWatch::CWatch(int fd)
{
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) {
        return;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (inotify_add_watch(watch, path, IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        close(watch);
        return;
    }
    m_watch = watch;
}

CWatch::~CWatch()
{
    if (m_watch >= 0) {
        close(m_watch);
    }
}

bool CWatch::HasSeenWriter() const
{
    int pending = 0;
    return ioctl(m_watch, FIONREAD, &pending) != 0 || pending != 0;
}

}  // namespace platform
