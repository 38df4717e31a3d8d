// The read lease on the file being read: the closest thing Unix has to the
// share mode that keeps writers out on Windows. It keeps none out; it shows
// each of them (see read_lease.cpp).
#pragma once

namespace platform {

class CReadLease {
public:
    // How the lease stood over the whole read, as the end-of-file check asks.
    enum class EStanding {
        // Held from the open to now: no writer opened the file meanwhile.
        kHeldThroughout,
        // None could be had, or a stop let it go for a while.
        kNotHeldThroughout,
        // A writer broke it, or the kernel took it away unhandled: the
        // file may have changed.
        kLost,
    };

    // Takes the lease on `fd`, a regular file, where one can be had. False
    // when another process has the file open for writing or is opening it.
    bool Take(int fd);

    // Before each read. False once a writer broke the lease, or when it had
    // been let go for a stop and can't be had again, as a writer has the
    // file open. No system call unless the lease is to be taken again.
    bool Renew();

    EStanding GetStanding() const;

    // Whether a lease was taken at open; without one, nothing shows a writer
    // but what the file's times and a watch keep.
    bool WasTaken() const { return m_taken; }

    // Before the file is closed, which ends the lease.
    void Release();

private:
    int m_fd = -1;
    bool m_taken = false;
    unsigned m_stopsAtTake = 0;
    unsigned m_stopsSeen = 0;
};

}  // namespace platform
