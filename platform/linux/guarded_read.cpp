// The Linux guard on a read (guarded_read.h).
//
// The lease. Taking one is refused with EAGAIN exactly when some other open
// file description has the file open for writing. While it is held, any
// process that opens the file for writing, or truncates it by name, breaks it:
// the kernel sends SIGIO and holds that writer's open until the lease is let
// go, or for lease-break-time (45 s by default). The SIGIO handler lets it go
// at once (OnSigio): the writer goes on and the run ends in the
// calculation error, as a writer at open is refused. Readers never break it,
// nor does a read-only open with O_TRUNC (the size shows that one). Only the
// file's owner or a process with CAP_LEASE may take one, and only on a regular
// file on a file system that has leases; anyone else reads without one, which
// nobody can tell at open. A stop lets the lease go (a stopped process can't
// let a writer in), and it is taken again before the next read; refused then,
// a writer has the file open. Whatever was written while the run was stopped
// is for the watch or the change time to show.
//
// The lease's state is shared with the handlers (registered with
// posix/signals.h) in lock-free atomics; its descriptor is taken out with an
// exchange, so that exactly one caller ever lets a lease go, and the main line
// otherwise changes that state only with every signal held back (TakeLease).
//
// The watch. IN_MODIFY sees every write, truncate and fallocate through the
// local file system, whatever its timestamps keep: a writer that puts the
// modification time back has still written. IN_CLOSE_WRITE sees each writer
// that closes the file, also one that wrote only through a mapping or with
// Linux AIO, which raise no IN_MODIFY, and one that opened and closed it while
// the program was stopped. The watch is taken through /proc/self/fd, so it is
// on the file that was opened, not on whatever the name names by now. Without
// /proc, or past the descriptor, instance or watch limit, there is none.
#include "platform/linux/guarded_read.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <linux/magic.h>
#include <new>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/signals.h"

namespace platform {
namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The descriptor that holds the lease, or -1.
std::atomic<int> g_leasedFd{-1};
std::atomic<bool> g_leaseBroken{false};
// How many times a stop let the lease go, since the program started.
std::atomic<unsigned> g_leaseStops{0};

// Takes the lease's descriptor away from everyone else and lets the lease
// go; false when none was held. Async-signal-safe.
bool LetLeaseGo()
{
    const int fd = g_leasedFd.exchange(-1);
    if (fd < 0) {
        return false;
    }
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

// Takes a read lease on `fd` with every signal held back, so that no handler
// sees it half taken; afterwards SIGIO is let through whatever mask the
// program was started with, as a lease break must be handled. 0, or why the
// kernel refused it (EAGAIN: a writer has the file open).
int TakeLease(int fd)
{
    signals::CSignalsHeld held(signals::EverySignal());
    held.LetThroughAfter(SIGIO);
    g_leaseBroken.store(false);
    g_leasedFd.store(fd);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return 0;
    }
    const int error = errno;
    g_leasedFd.store(-1);
    return error;
}

// Local file systems whose every writer goes through this kernel's open, by
// their statfs type: a lease there shows each writer, so while it is held
// throughout the change time need not be compared. Each has its data on this
// machine's disk or memory, a driver of this kernel and no other way in:
constexpr unsigned long kEveryWriterOpensHere[] = {
    EXT4_SUPER_MAGIC,   // ext2, ext3 and ext4, which share one type
    XFS_SUPER_MAGIC,
    BTRFS_SUPER_MAGIC,
    F2FS_SUPER_MAGIC,
    TMPFS_MAGIC,        // this kernel's memory alone
    MSDOS_SUPER_MAGIC,  // the kernel's FAT driver (vfat, msdos), not FUSE's
    EXFAT_SUPER_MAGIC,  // the kernel's exFAT driver, not exfat-fuse
};
// Not on it, so that the change time is compared: FUSE and
// virtiofs, whose daemon or host writes behind the mount; network and
// cluster file systems (NFS, SMB, 9p, Ceph, GFS2, OCFS2, Lustre...), whose
// server and other clients do; overlayfs, which names itself whatever its
// layers are (a FUSE lower layer's server changes files behind it), and whose
// mappings hold the upper layer's file, not its own (checked: a mapping made
// before the open left root's lease to be taken); and every type not known
// here. Leaving a local one off costs no more than the write-back before
// the first read, the sync at the end, and a chmod or
// rename during the read taken as a change.

// The statfs type of the file system of `fd`; 0, on no list here, when it
// can't be asked.
unsigned long FileSystemTypeOf(int fd)
{
    struct statfs fileSystem {};
    return fstatfs(fd, &fileSystem) == 0 ? static_cast<unsigned long>(fileSystem.f_type) : 0;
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
// system before Linux 6.13, on ext2 still), which moves once a tick, and cut
// to the file system's unit (FirstOtherChangeTime), so a change in the tick
// or the unit of the file's last one may leave the change time as it was.
// Since 6.13 a coarse stamp is also never earlier than the latest
// fine-grained one on the machine, so it can lead the coarse clock by up to a
// step. Before the first read the change time vouches for, the run waits until
// the coarse clock has reached the first other change time this file system
// can stamp: any later change is then stamped with another. A change time
// ahead of the fine clock is another clock's, and no wait helps.
void WaitUntilChangeTimeIsPast(const struct timespec& changed, unsigned long fileSystemType)
{
    const std::int64_t stamped = Nanoseconds(changed);
    const std::int64_t past = FirstOtherChangeTime(fileSystemType, changed);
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

// Writes the file's dirty pages back and waits for them; on a file system
// not on the list, hands them to the file system itself. Writing a page back
// write-protects it in every mapping, so that the next store through a
// mapping made before (one that had stored to the page and could store again
// without a fault, unseen) faults and moves the times. On a file system on
// the list, sync_file_range, which costs next to nothing on a file with no
// dirty page (measured in docs/design.md, "A mapping made before the read")
// and commits no journal; elsewhere fdatasync, which reaches the upper
// layer's file under an overlay (whose own file has no pages) and waits for
// FUSE's writes still on their way to the daemon. Both may be made on a
// descriptor open only for reading. A file system with nothing to write back
// refuses fdatasync with EINVAL (/proc, /sys); tmpfs writes nothing back.
bool WriteBackDirtyPages(int fd, bool onTheList)
{
    if (onTheList) {
        return sync_file_range(fd, 0, 0,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    }
    return fdatasync(fd) == 0 || errno == EINVAL;
}

// The file's status at the end of the read. On a file system not on the
// list, the file system's own: what is dirty is first handed to it (to a FUSE
// daemon or a file server, which stamp the change), and the times are asked
// of it, not of this kernel's attribute cache.
bool StatusAtEnd(int fd, bool onTheList, struct stat* now)
{
    if (onTheList) {
        return fstat(fd, now) == 0;
    }
    struct statx status {};
    constexpr unsigned kCompared = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_CTIME;
    if (!WriteBackDirtyPages(fd, false) ||
        statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, kCompared, &status) != 0 ||
        (status.stx_mask & kCompared) != kCompared) {
        return false;
    }
    *now = {};
    now->st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    now->st_ino = status.stx_ino;
    now->st_mode = status.stx_mode;
    now->st_size = static_cast<off_t>(status.stx_size);
    now->st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
    // The nanoseconds, below 10^9, fit the long of a 32-bit CPU's timespec.
    now->st_mtim = {status.stx_mtime.tv_sec, static_cast<long>(status.stx_mtime.tv_nsec)};
    now->st_ctim = {status.stx_ctime.tv_sec, static_cast<long>(status.stx_ctime.tv_nsec)};
    return true;
}

// What the signal handlers hand the lease (posix/signals.cpp).

// A SIGIO: a lease break is noted and the lease let go at once; any other
// SIGIO changes nothing.
void OnSigio()
{
    const int fd = g_leasedFd.load();
    // Broken, the lease reads as the type it is being broken to.
    if (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) {
        g_leaseBroken.store(true);
        LetLeaseGo();
    }
}

// A stop signal, before the program stops: the lease is let go (a stopped
// process can't let a writer in) and the stop counted.
void OnStop()
{
    if (LetLeaseGo()) {
        g_leaseStops.fetch_add(1);
    }
}

// A terminating signal, before anything else: the lease is let go, so that
// no writer waits whatever happens next.
void OnTermination()
{
    LetLeaseGo();
}

// Before main: any process of the same user may send a SIGIO, and by default
// it would end the run, whatever it reads.
[[maybe_unused]] const bool g_sigioHandled = [] {
    signals::Register(signals::EEvent::kIo, signals::EOwner::kLease, OnSigio);
    return true;
}();

}  // namespace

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
//   on a file system not    | none  | the change time as it was
//   known to send every     |       |
//   writer through open     |       |
//   lost (broken, taken     | any   | (never unchanged)
//   away by the kernel)     |       |
//
// The rest, the same file with the same size and times and every byte read,
// is the check every POSIX guard ends with (IsTheVersionRead, read_guard.h).
bool IsOneContent(const SReadFacts& facts)
{
    const struct stat& then = facts.atOpen;
    if (!S_ISREG(then.st_mode)) {
        return true;
    }
    if (facts.lease == ELeaseStanding::kLost || facts.watchSawWriter || !facts.atEnd) {
        return false;
    }
    const bool changeTimeCounts = facts.lease != ELeaseStanding::kHeldThroughout || !facts.leaseSeesEveryWriter;
    return IsTheVersionRead(then, *facts.atEnd, changeTimeCounts, facts.bytesRead);
}

bool LeaseSeesEveryWriter(unsigned long type)
{
    return std::find(std::begin(kEveryWriterOpensHere), std::end(kEveryWriterOpensHere), type) !=
           std::end(kEveryWriterOpensHere);
}

std::int64_t FirstOtherChangeTime(unsigned long fileSystemType, const struct timespec& changed)
{
    // The unit a file system keeps its times in, where its type tells.
    constexpr struct {
        unsigned long type;
        std::int64_t unit;
    } kUnits[] = {
        // Since Linux 5.19 FAT's change time is its modification time, in
        // two-second steps; before, vfat kept 10 ms steps, msdos two seconds.
        {MSDOS_SUPER_MAGIC, 2 * kNanosecondsPerSecond},
        {EXFAT_SUPER_MAGIC, 10000000},
    };
    // Elsewhere a time with no fraction of a second may come from a file
    // system that keeps whole seconds (ext4 with 128-byte inodes); any other
    // is stamped to the nanosecond.
    std::int64_t unit = changed.tv_nsec == 0 ? kNanosecondsPerSecond : 1;
    for (const auto& row : kUnits) {
        if (row.type == fileSystemType) {
            unit = row.unit;
        }
    }
    const std::int64_t stamped = Nanoseconds(changed);
    const std::int64_t intoStep = (stamped % unit + unit) % unit;
    return stamped - intoStep + unit;
}

CReadLease::ETake CReadLease::Take(int fd)
{
    signals::Register(signals::EEvent::kStop, signals::EOwner::kLease, OnStop);
    signals::Register(signals::EEvent::kTermination, signals::EOwner::kLease, OnTermination);
    m_fd = fd;
    m_stopsAtTake = m_stopsSeen = g_leaseStops.load();
    const int refusal = TakeLease(fd);
    m_taken = refusal == 0;
    if (m_taken) {
        // A writer that came while it was being taken has broken it already.
        return g_leaseBroken.load() ? ETake::kRefusedForAWriter : ETake::kTaken;
    }
    return refusal == EAGAIN ? ETake::kRefusedForAWriter : ETake::kNotToBeHad;
}

CReadLease::ERenewal CReadLease::Renew()
{
    if (!m_taken) {
        return ERenewal::kNone;
    }
    if (g_leaseBroken.load()) {
        return ERenewal::kLostToAWriter;
    }
    const unsigned stops = g_leaseStops.load();
    if (stops == m_stopsSeen) {
        return g_leasedFd.load() == m_fd ? ERenewal::kHeld : ERenewal::kNone;
    }
    m_stopsSeen = stops;
    const int refusal = TakeLease(m_fd);
    if (refusal == 0) {
        return ERenewal::kHeld;
    }
    return refusal == EAGAIN ? ERenewal::kLostToAWriter : ERenewal::kNone;
}

ELeaseStanding CReadLease::GetStanding() const
{
    if (!m_taken) {
        return ELeaseStanding::kNotHeldThroughout;
    }
    // The stop count is read before the lease is asked about and again
    // after: a stop in between lets the lease go, so the kernel then reads
    // none, which is no loss.
    const unsigned stopsBefore = g_leaseStops.load();
    if (g_leaseBroken.load()) {
        return ELeaseStanding::kLost;
    }
    const bool held = g_leasedFd.load() == m_fd;
    // Held as far as the handlers know, it must be so for the kernel too: a
    // lease it took away (lease-break-time passed) reads as none.
    const bool kernelAgrees = !held || fcntl(m_fd, F_GETLEASE) == F_RDLCK;
    const unsigned stops = g_leaseStops.load();
    if (!kernelAgrees && stops == stopsBefore) {
        return ELeaseStanding::kLost;
    }
    if (stops != m_stopsAtTake) {
        return ELeaseStanding::kNotHeldThroughout;
    }
    return held ? ELeaseStanding::kHeldThroughout : ELeaseStanding::kLost;
}

void CReadLease::Forget()
{
    if (m_taken) {
        g_leasedFd.exchange(-1);
    }
}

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

CReadGuard::CReadGuard(int fd, const struct stat& atOpen) : m_fd(fd), m_atOpen(atOpen)
{
    if (!S_ISREG(atOpen.st_mode)) {
        return;
    }
    m_clearOfWriters = m_lease.Take(fd) != CReadLease::ETake::kRefusedForAWriter;
    m_fileSystemType = FileSystemTypeOf(fd);
    m_leaseSeesEveryWriter = LeaseSeesEveryWriter(m_fileSystemType);
}

CReadGuard::~CReadGuard()
{
    m_lease.Forget();
}

bool CReadGuard::BeforeRead()
{
    if (!S_ISREG(m_atOpen.st_mode)) {
        return true;
    }
    if (m_bytesRead == 0) {
        // Only a file that one read (kReadChunkSize, platform.h) can't take
        // whole is watched: closing a watch waits for the kernel to retire
        // it, a large part of a whole run on a small file (measured in
        // docs/design.md, "The watch"). It is taken before any byte is
        // read, so a write finished before then is one every read sees.
        if (m_atOpen.st_size > static_cast<off_t>(kReadChunkSize)) {
            m_watch.emplace(m_fd);
            if (!m_watch->IsWatching()) {
                m_watch.reset();
            }
        }
        // Every reader waits: even a lease held at open may be let go by a
        // stop, and then the change time vouches for what was written
        // meanwhile, which it can show only once the clock is past the unit
        // of the change time seen at open. That costs at most one unit, and
        // nothing for a file last changed before it.
        WaitUntilChangeTimeIsPast(m_atOpen.st_ctim, m_fileSystemType);
        // Without a lease that sees every writer only the change time and
        // the watch vouch for the reads. A mapping made before the open may
        // hold pages it stored to and can store to again unseen: written
        // back now the clock is past the change time, each of them faults
        // at the next store, and that store moves the change time. (Where
        // the lease was taken at open on a file system on the list, no such
        // mapping was there: it keeps its file open for writing, and the
        // lease would have been refused.)
        if ((!m_lease.WasTakenAtOpen() || !m_leaseSeesEveryWriter) &&
            !WriteBackDirtyPages(m_fd, m_leaseSeesEveryWriter)) {
            return false;
        }
    }
    return m_lease.Renew() != CReadLease::ERenewal::kLostToAWriter;
}

bool CReadGuard::IsUnchangedSinceOpen() const
{
    SReadFacts facts{m_atOpen, std::nullopt, m_lease.GetStanding(), m_leaseSeesEveryWriter,
                     m_watch && m_watch->HasSeenWriter(), m_bytesRead};
    struct stat now {};
    if (StatusAtEnd(m_fd, m_leaseSeesEveryWriter, &now)) {
        facts.atEnd = now;
    }
    return IsOneContent(facts);
}

CReadGuard* GuardRead(int fd, const struct stat& atOpen)
{
    return new (std::nothrow) CReadGuard(fd, atOpen);
}

void EndGuard(CReadGuard* guard)
{
    delete guard;
}

bool IsClearOfWriters(const CReadGuard& guard)
{
    return guard.IsClearOfWriters();
}

bool BeforeRead(CReadGuard& guard)
{
    return guard.BeforeRead();
}

void CountRead(CReadGuard& guard, std::uint64_t count)
{
    guard.CountRead(count);
}

bool IsUnchangedSinceOpen(const CReadGuard& guard)
{
    return guard.IsUnchangedSinceOpen();
}

}  // namespace platform
