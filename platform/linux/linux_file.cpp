// The Linux file: POSIX reads, and the check at end of file that the bytes
// read are one content of the file. Unix has no share modes, so writers are
// not kept out as on Windows: a read lease shows each writer that opens the
// file while it is held (read_lease.cpp), an inotify watch each write and each
// writer's close (watch.cpp), and the change time what a writer can't put back.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <iterator>
#include <linux/magic.h>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/read_lease.h"
#include "platform/linux/watch.h"

namespace platform {
namespace {

struct CLinuxFile {
    int fd;
    struct stat atOpen;
    CReadLease lease;
    // Whether a lease sees every writer (LeaseSeesEveryWriter).
    bool leaseSeesAll;
    std::optional<CWatch> watch;
    std::uint64_t bytesRead;
};

CLinuxFile* FromHandle(FileHandle file) { return static_cast<CLinuxFile*>(file); }

// File systems whose files can change behind the mount, by their statfs type:
// a lease there is broken only by opens on this machine, never by the
// server's own writers or another client's (checked on FUSE: a change the
// server made during the read broke no lease).
constexpr unsigned long kChangedBehindMount[] = {
    FUSE_SUPER_MAGIC,  // FUSE (sshfs, rclone, s3fs, bindfs...) and virtiofs: the daemon or host
    NFS_SUPER_MAGIC,   // network file systems: the server and its other clients
    SMB_SUPER_MAGIC,
    CIFS_SUPER_MAGIC,
    SMB2_SUPER_MAGIC,
    V9FS_MAGIC,
    CEPH_SUPER_MAGIC,
    AFS_SUPER_MAGIC,
    AFS_FS_MAGIC,
    CODA_SUPER_MAGIC,
    OCFS2_SUPER_MAGIC,  // cluster file systems: the other nodes
    0x01161970,         // GFS2
    0x20030528,         // OrangeFS
};

// Whether every writer of the file open as `fd` goes through this kernel's
// open, and so breaks a lease; a file system that can't be asked is taken as
// one where not.
bool LeaseSeesEveryWriter(int fd)
{
    struct statfs fileSystem {};
    if (fstatfs(fd, &fileSystem) != 0) {
        return false;
    }
    const auto type = static_cast<unsigned long>(fileSystem.f_type);
    return std::find(std::begin(kChangedBehindMount), std::end(kChangedBehindMount), type) ==
           std::end(kChangedBehindMount);
}

// Only a regular file that the first read can't take whole is watched: a
// FIFO's writer would raise an event with every write, and closing a watch
// waits for the kernel to retire it, a large part of a whole run on a small
// file (measured in docs/design.md, "Files that change while they are read").
// It is taken before any byte is read, so a write finished before then is one
// every read sees.
bool NeedsWatch(const CLinuxFile& file, std::uint32_t toRead)
{
    return file.bytesRead == 0 && S_ISREG(file.atOpen.st_mode) &&
           file.atOpen.st_size > static_cast<off_t>(toRead);
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t Nanoseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

// Some kernel clock readings behind the change time of a file this kernel
// stamped: its stamps never lead CLOCK_REALTIME read after them (measured in
// docs/design.md, "The change time's grain"); the margin keeps that true of a
// reading on another processor. A change time further ahead came from
// another clock, a file server's.
constexpr std::int64_t kOwnStampMargin = 1000000;
// How long to sleep between looks at the coarse clock once the fine one is
// past the change time: the coarse clock follows at its next step, whose
// length the clock's readings show, not clock_getres.
constexpr std::int64_t kCoarseClockLook = 500000;

// A change is stamped with the kernel's coarse clock (on every local file
// system before Linux 6.13, on ext2 still), which moves once a tick, so a
// change in the tick of the file's last one may leave the change time as it
// was. Since 6.13 a coarse stamp is also never earlier than the latest
// fine-grained one on the machine, so it can lead the coarse clock by up to a
// step. Before the first read the change time vouches for, the run waits until
// the coarse clock has moved past any change time this kernel stamped (for a
// change time with no fraction of a second, which may come from a file system
// that keeps whole seconds, past its second): any later change is then stamped
// with another. A change time ahead of the fine clock is another clock's, and
// no wait helps.
void WaitUntilChangeTimeIsPast(const struct timespec& changed)
{
    const bool wholeSeconds = changed.tv_nsec == 0;
    const std::int64_t stamped = Nanoseconds(changed);
    // The earliest reading of the coarse clock from which on a change is
    // stamped with another change time.
    const std::int64_t past = wholeSeconds ? stamped + kNanosecondsPerSecond : stamped + 1;
    for (;;) {
        struct timespec coarse {};
        struct timespec fine {};
        if (clock_gettime(CLOCK_REALTIME_COARSE, &coarse) != 0 || clock_gettime(CLOCK_REALTIME, &fine) != 0 ||
            Nanoseconds(coarse) >= past || stamped > Nanoseconds(fine) + kOwnStampMargin) {
            return;
        }
        // A signal only cuts the sleep short.
        const std::int64_t pause = std::max(past - Nanoseconds(fine), kCoarseClockLook);
        const struct timespec sleep {
            static_cast<time_t>(pause / kNanosecondsPerSecond), static_cast<long>(pause % kNanosecondsPerSecond)
        };
        nanosleep(&sleep, nullptr);
    }
}

// A regular file that changed while it was read has no single content whose
// digest could be printed. At end of file it must still be the file that was
// opened, with the size and modification time it had then, every one of those
// bytes read, and besides, by how the read was guarded:
//
//   lease                   | watch | also required
//   ------------------------+-------+--------------------------------------------
//   held from open to end,  | yes   | no write and no writer's close seen
//   where every writer      | none  | nothing more: no writer opened the file
//   breaks it               |       |
//   not held throughout     | yes   | no write and no writer's close seen; the
//   (none, or a stop), or   |       | change time as it was
//   a file system changed   | none  | the change time as it was
//   behind the mount        |       |
//   lost (broken, taken     | any   | (never unchanged)
//   away by the kernel)     |       |
//
// A writer can put the modification time back, never the change time, which
// also moves on chmod, a rename or a new link. The bytes read are counted only
// for a file that occupies blocks: pseudo-files (/proc, /sys) occupy none and
// report a size that is not their content's; a fully sparse regular file
// occupies none either, and is held to its size and times only.
bool IsUnchangedSinceOpen(const CLinuxFile& file)
{
    const struct stat& then = file.atOpen;
    if (!S_ISREG(then.st_mode)) {
        return true;
    }
    const CReadLease::EStanding lease = file.lease.GetStanding();
    if (lease == CReadLease::EStanding::kLost || (file.watch && file.watch->HasSeenWriter())) {
        return false;
    }
    struct stat now {};
    if (fstat(file.fd, &now) != 0) {
        return false;
    }
    const bool sameFile = now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                          now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim);
    const bool changeTimeCounts = lease != CReadLease::EStanding::kHeldThroughout || !file.leaseSeesAll;
    const bool sameChangeTime = !changeTimeCounts || SameTime(now.st_ctim, then.st_ctim);
    const bool sizeIsContent = then.st_blocks != 0;
    return sameFile && sameChangeTime &&
           (!sizeIsContent || file.bytesRead == static_cast<std::uint64_t>(then.st_size));
}

void CloseLinuxFile(CLinuxFile* file)
{
    file->lease.Release();
    file->watch.reset();
    close(file->fd);
    delete file;
}

}  // namespace

FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return kInvalidFile;
    }
    auto* file = new (std::nothrow) CLinuxFile{fd, {}, {}, false, {}, 0};
    if (file == nullptr) {
        close(fd);
        return kInvalidFile;
    }
    if (fstat(fd, &file->atOpen) != 0 || S_ISDIR(file->atOpen.st_mode) ||
        (S_ISREG(file->atOpen.st_mode) && !file->lease.Take(fd))) {
        CloseLinuxFile(file);
        return kInvalidFile;
    }
    file->leaseSeesAll = S_ISREG(file->atOpen.st_mode) && LeaseSeesEveryWriter(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

Bool32 GetFileSize64(FileHandle file, std::int64_t* size)
{
    *size = FromHandle(file)->atOpen.st_size;
    return 1;
}

Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    CLinuxFile& linuxFile = *FromHandle(file);
    *read = 0;
    if (NeedsWatch(linuxFile, toRead)) {
        linuxFile.watch.emplace(linuxFile.fd);
        if (!linuxFile.watch->IsWatching()) {
            linuxFile.watch.reset();
        }
    }
    // Without a lease that sees every writer only the change time and the
    // watch vouch for the reads.
    if (linuxFile.bytesRead == 0 && S_ISREG(linuxFile.atOpen.st_mode) &&
        (!linuxFile.lease.WasTaken() || !linuxFile.leaseSeesAll)) {
        WaitUntilChangeTimeIsPast(linuxFile.atOpen.st_ctim);
    }
    // A writer has opened the file: no digest of it can be given.
    if (!linuxFile.lease.Renew()) {
        return 0;
    }
    ssize_t count = 0;
    do {
        count = ::read(linuxFile.fd, buffer, toRead);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return 0;
    }
    if (count == 0) {
        return IsUnchangedSinceOpen(linuxFile) ? 1 : 0;
    }
    linuxFile.bytesRead += static_cast<std::uint64_t>(count);
    *read = static_cast<std::uint32_t>(count);
    return 1;
}

void CloseFile(FileHandle file)
{
    CloseLinuxFile(FromHandle(file));
}

// Served by huge pages, the buffer costs one fault where 4 KiB pages cost one
// per page; below a quarter of the buffer, clearing the huge page costs more
// than it saves (measured in docs/design.md, "The read buffer").
void AdviseReadBuffer(void* buffer, std::size_t size, std::int64_t fileSize)
{
    if (fileSize >= static_cast<std::int64_t>(size / 4)) {
        madvise(buffer, size, MADV_HUGEPAGE);
    }
}

}  // namespace platform
