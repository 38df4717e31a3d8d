// The Unix back end: POSIX file calls, and the program's own MD5 engine in the
// place of a cryptographic service.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "md5/md5.h"
#include "platform/platform.h"

namespace platform {
namespace {

struct CUnixFile {
    int fd;
    int watch;         // an inotify instance watching fd's file, or -1
    bool leased;       // a read lease was taken at open (see TakeReadLease)
    bool watchFailed;  // the file needed a watch and none could be had
    struct stat atOpen;
    std::uint64_t bytesRead;
};

CUnixFile* FromHandle(FileHandle file) { return static_cast<CUnixFile*>(file); }

// Windows refuses to open a file for shared reading while another process
// has it open for writing, and keeps writers out until the file is closed.
// Unix has no share modes; a read lease is the closest thing. Taking one is
// refused with EAGAIN exactly when some other open file description has the
// file open for writing, and while it is held, any process that opens the
// file for writing or truncates it breaks it: the kernel sends SIGIO (whose
// default action would end the process) and holds that writer's open until
// the lease is let go, or for lease-break-time (45 s by default). So the
// lease is held from the open to the end-of-file check, and the handler below
// notes the break and lets the lease go at once: the writer goes on and the
// run ends in an error, as a writer at open is refused. Readers never break
// it. Only the file's owner or a process with CAP_LEASE may take one, and
// only on a regular file on a file system that has leases.
//
// One lease a process, as the program reads one file: its descriptor, or -1
// when none is held, and whether it was broken. Only the handlers and the
// open change them.
volatile std::sig_atomic_t g_leasedFd = -1;
volatile std::sig_atomic_t g_leaseBroken = 0;

// Takes the lease away from the handlers before releasing it, so that none
// of them acts on a descriptor that is no longer the file's. Returns the
// descriptor that held it, or -1. Async-signal-safe.
int ForgetLease()
{
    const int fd = g_leasedFd;
    g_leasedFd = -1;
    return fd;
}

void OnLeaseBroken(int)
{
    const int savedErrno = errno;
    g_leaseBroken = 1;
    const int fd = ForgetLease();
    if (fd >= 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    errno = savedErrno;
}

// A stopped process can't let its lease go, and a writer would wait for it
// until the run continues or lease-break-time passes. So the lease is let go
// before the stop, and the rest of the run is checked as one without a lease
// (IsUnchangedSinceOpen). The stop itself is the default action, raised again: the
// signal stays blocked until this handler returns, and then stops the
// process. SIGSTOP can't be caught.
void OnStop(int stopSignal)
{
    const int savedErrno = errno;
    const int fd = ForgetLease();
    if (fd >= 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigaction(stopSignal, &stop, nullptr);
    raise(stopSignal);
    errno = savedErrno;
}

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// A stop signal that was ignored when the program started stays ignored.
// SA_RESTART: a signal must not make a write to standard output fail.
void HandleLeaseSignals()
{
    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnLeaseBroken;
    sigaction(SIGIO, &action, nullptr);
    action.sa_handler = OnStop;
    for (const int stopSignal : kStopSignals) {
        struct sigaction previous {};
        sigaction(stopSignal, &action, &previous);
        if (previous.sa_handler == SIG_IGN) {
            sigaction(stopSignal, &previous, nullptr);
        }
    }
}

// Takes the lease on an open file if it can be had. Returns false when
// another process has the file open for writing or is opening it right now:
// refused like any writer. Where no lease can be taken, nobody can tell, and
// the open goes ahead; so it does for a file opened while another holds
// the process's lease. Only a regular file can have one.
bool TakeReadLease(CUnixFile& file)
{
    if (!S_ISREG(file.atOpen.st_mode) || g_leasedFd >= 0) {
        return true;
    }
    HandleLeaseSignals();
    g_leaseBroken = 0;
    g_leasedFd = file.fd;
    if (fcntl(file.fd, F_SETLEASE, F_RDLCK) != 0) {
        const bool writer = errno == EAGAIN;
        ForgetLease();
        return !writer;
    }
    file.leased = true;
    if (g_leaseBroken != 0) {
        return false;
    }
    // A stop between the descriptor's store and the lease's grant let go of
    // no lease; this one is let go now, and the run goes on without.
    if (g_leasedFd != file.fd) {
        fcntl(file.fd, F_SETLEASE, F_UNLCK);
    }
    return true;
}

bool HoldsLease(const CUnixFile& file) { return file.leased && g_leasedFd == file.fd; }
bool LostToWriter(const CUnixFile& file) { return file.leased && g_leaseBroken != 0; }

// An inotify watch for IN_MODIFY sees every write, truncate and fallocate
// through the local file system, whatever its timestamps keep, and a writer
// that puts the modification time back has still written. It is taken through
// /proc/self/fd, so it is on the file that was opened, not on whatever the name
// names by now. It is taken even where a lease is held, as a stop lets the
// lease go in the middle of the read. Without /proc, or past the descriptor,
// instance or watch limit, there is none (see IsUnchangedSinceOpen).
int WatchForModification(int fd)
{
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) {
        return -1;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (inotify_add_watch(watch, path, IN_MODIFY) < 0) {
        close(watch);
        return -1;
    }
    return watch;
}

// Only a regular file that the first read can't take whole is watched. A FIFO's
// writer would raise an event with every write. And closing a watch waits for
// the kernel to retire it (measured here: 0.1 to 0.3 ms a run, a large part of
// a whole run on a small file); a file taken by one read is a version of the
// file unless a write races that one call, which then moves the modification
// time unless the file system keeps whole seconds.
bool NeedsWatch(const CUnixFile& file, std::uint32_t toRead)
{
    return file.bytesRead == 0 && S_ISREG(file.atOpen.st_mode) &&
           file.atOpen.st_size > static_cast<off_t>(toRead);
}

bool HasEvents(int watch)
{
    int pending = 0;
    return ioctl(watch, FIONREAD, &pending) != 0 || pending != 0;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A regular file that changed while it was read has no single content whose
// digest could be printed. At end of file no writer may have broken the lease,
// the file must have raised no modification event, still be the file that
// was opened, with the size and modification time it had then, and every one
// of those bytes must have been read. Pseudo-files (/proc, /sys) occupy no
// blocks and report a size that is not their content's, so for them only the
// size and time are compared. The change time is compared only for a file
// that needed a watch and got none, and was read without a lease (from the
// start or since a stop): there it is all that shows a writer who put the
// modification time back, and it moves on chmod, a rename or a new link too.
bool IsUnchangedSinceOpen(const CUnixFile& file)
{
    const struct stat& then = file.atOpen;
    if (!S_ISREG(then.st_mode)) {
        return true;
    }
    if (LostToWriter(file) || (file.watch >= 0 && HasEvents(file.watch))) {
        return false;
    }
    struct stat now {};
    if (fstat(file.fd, &now) != 0) {
        return false;
    }
    const bool sameFile = now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                          now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim);
    const bool changeTimeCounts = file.watchFailed && !HoldsLease(file);
    const bool sameChangeTime = !changeTimeCounts || SameTime(now.st_ctim, then.st_ctim);
    const bool sizeIsContent = then.st_blocks != 0;
    return sameFile && sameChangeTime &&
           (!sizeIsContent || file.bytesRead == static_cast<std::uint64_t>(then.st_size));
}

void CloseUnixFile(CUnixFile* file)
{
    if (HoldsLease(*file)) {
        ForgetLease();
    }
    if (file->watch >= 0) {
        close(file->watch);
    }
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
    auto* file = new (std::nothrow) CUnixFile{fd, -1, false, false, {}, 0};
    if (file == nullptr) {
        close(fd);
        return kInvalidFile;
    }
    if (fstat(fd, &file->atOpen) != 0 || S_ISDIR(file->atOpen.st_mode) || !TakeReadLease(*file)) {
        CloseUnixFile(file);
        return kInvalidFile;
    }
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
    CUnixFile& unixFile = *FromHandle(file);
    *read = 0;
    // Before any byte is read: a write finished before then is one every read sees.
    if (NeedsWatch(unixFile, toRead)) {
        unixFile.watch = WatchForModification(unixFile.fd);
        unixFile.watchFailed = unixFile.watch < 0;
    }
    // A writer has opened the file: no digest of it can be given.
    if (LostToWriter(unixFile)) {
        return 0;
    }
    ssize_t count = 0;
    do {
        count = ::read(unixFile.fd, buffer, toRead);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return 0;
    }
    if (count == 0) {
        return IsUnchangedSinceOpen(unixFile) ? 1 : 0;
    }
    unixFile.bytesRead += static_cast<std::uint64_t>(count);
    *read = static_cast<std::uint32_t>(count);
    return 1;
}

void CloseFile(FileHandle file)
{
    CloseUnixFile(FromHandle(file));
}

// Our engine needs no context: the provider is only a handle that isn't empty.
Bool32 AcquireHashProvider(CryptProvider* provider)
{
    *provider = 1;
    return 1;
}

void ReleaseHashProvider(CryptProvider) {}

Bool32 CreateMd5Hash(CryptProvider, CryptHash* hash)
{
    auto* md5 = new (std::nothrow) md5::CMd5;
    *hash = reinterpret_cast<CryptHash>(md5);
    return md5 != nullptr ? 1 : 0;
}

Bool32 HashBytes(CryptHash hash, const std::uint8_t* data, std::uint32_t size)
{
    reinterpret_cast<md5::CMd5*>(hash)->Update(data, size);
    return 1;
}

Bool32 GetMd5Value(CryptHash hash, std::uint8_t* value, std::uint32_t* size)
{
    if (*size < md5::kDigestSize) {
        return 0;
    }
    reinterpret_cast<md5::CMd5*>(hash)->Final(value);
    *size = md5::kDigestSize;
    return 1;
}

void DestroyHash(CryptHash hash)
{
    delete reinterpret_cast<md5::CMd5*>(hash);
}

// The first read faults in as much of the buffer as the file fills: one fault
// per 4 KiB page, or one fault that clears a whole huge page. Measured here, the
// huge page is the cheaper from about a quarter of the buffer on (at 1 MiB a run
// takes 17% less time); below that the clearing costs more than it saves.
void AdviseReadBuffer(void* buffer, std::size_t size, std::int64_t fileSize)
{
    if (fileSize >= static_cast<std::int64_t>(size / 4)) {
        madvise(buffer, size, MADV_HUGEPAGE);
    }
}

}  // namespace platform
