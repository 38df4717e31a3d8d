// Taking a lease is refused with EAGAIN exactly when some other open file
// description has the file open for writing. While it is held, any process
// that opens the file for writing or truncates it breaks it: the kernel sends
// SIGIO and holds that writer's open until the lease is let go, or for
// lease-break-time (45 s by default). The handler (signals.cpp) lets it go at
// once: the writer goes on and the run ends in the calculation error, as a
// writer at open is refused. Readers never break it. Only the file's owner or
// a process with CAP_LEASE may take one, and only on a regular file on a file
// system that has leases; anyone else reads without one, which nobody can tell
// at open.
//
// A stop lets the lease go (a stopped process can't let a writer in), and it
// is taken again before the next read; refused then, a writer has the file
// open, and the run ends in the error. Whatever was written while the run was
// stopped is for the watch or the change time to show (linux_file.cpp).
#include "platform/linux/read_lease.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/linux/signals.h"

namespace platform {

bool CReadLease::Take(int fd)
{
    m_fd = fd;
    m_stopsAtTake = m_stopsSeen = signals::GetLeaseStops();
    m_taken = signals::TakeLease(fd);
    // A writer that came while it was being taken has broken it already.
    return m_taken ? !signals::IsLeaseBroken() : errno != EAGAIN;
}

bool CReadLease::Renew()
{
    if (!m_taken) {
        return true;
    }
    if (signals::IsLeaseBroken()) {
        return false;
    }
    const unsigned stops = signals::GetLeaseStops();
    if (stops == m_stopsSeen) {
        return true;
    }
    m_stopsSeen = stops;
    return signals::TakeLease(m_fd) || errno != EAGAIN;
}

CReadLease::EStanding CReadLease::GetStanding() const
{
    if (!m_taken) {
        return EStanding::kNotHeldThroughout;
    }
    // The stop count is read before the lease is asked about and again
    // after: a stop in between lets the lease go, so the kernel then reads
    // none, which is no loss.
    const unsigned stopsBefore = signals::GetLeaseStops();
    if (signals::IsLeaseBroken()) {
        return EStanding::kLost;
    }
    const bool held = signals::HoldsLease(m_fd);
    // Held as far as the handlers know, it must be so for the kernel too: a
    // lease it took away (lease-break-time passed) reads as none.
    const bool kernelAgrees = !held || fcntl(m_fd, F_GETLEASE) == F_RDLCK;
    const unsigned stops = signals::GetLeaseStops();
    if (!kernelAgrees && stops == stopsBefore) {
        return EStanding::kLost;
    }
    if (stops != m_stopsAtTake) {
        return EStanding::kNotHeldThroughout;
    }
    return held ? EStanding::kHeldThroughout : EStanding::kLost;
}

void CReadLease::Release()
{
    if (m_taken) {
        signals::ForgetLease();
    }
}

}  // namespace platform
