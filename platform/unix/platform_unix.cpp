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
    int watch;  // an inotify instance watching fd's file, or -1
    struct stat atOpen;
    std::uint64_t bytesRead;
};

CUnixFile* FromHandle(FileHandle file) { return static_cast<CUnixFile*>(file); }

// Windows refuses to open a file for shared reading while another process
// has it open for writing. Unix has no share modes; a read lease is the
// closest thing: it is refused with EAGAIN exactly when some other open file
// description has the file open for writing. The lease is dropped at once.
// While it is held, a writer opening the file breaks it and the kernel sends
// SIGIO, whose default action ends the process; SIGIO is ignored for those few
// microseconds, and a signal generated while ignored is discarded, so none is
// left to arrive after the old disposition is back. A broken lease means a
// writer is opening the file right now: refused like any writer.
// Where no lease can be taken at all (not our file, not a regular file, a
// file system without leases), nobody can tell, and the open goes ahead.
bool IsOpenForWritingElsewhere(int fd)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGIO, &ignore, &previous);
    bool writer = false;
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        writer = fcntl(fd, F_GETLEASE) != F_RDLCK;
        fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        writer = errno == EAGAIN;
    }
    sigaction(SIGIO, &previous, nullptr);
    return writer;
}

// An inotify watch for IN_MODIFY sees every write, truncate and fallocate
// through the local file system, whatever its timestamps keep, and a writer
// that puts the modification time back has still written. It is taken through
// /proc/self/fd, so it is on the file that was opened, not on whatever the name
// names by now. Without /proc, past the instance or watch limit, the
// end-of-file check rests on the status alone.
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

// A regular file that changed while it was read has no single content whose
// digest could be printed. At end of file it must have raised no modification
// event, still be the file that was opened, with the size and modification
// time it had then, and every one of those bytes must have been read.
// Pseudo-files (/proc, /sys) occupy no blocks and report a size that is not
// their content's, so for them only the size and time are compared. The
// change time is not compared: chmod, a rename or a new link move it and
// change no byte.
bool IsUnchangedSinceOpen(const CUnixFile& file)
{
    const struct stat& then = file.atOpen;
    if (!S_ISREG(then.st_mode)) {
        return true;
    }
    if (file.watch >= 0 && HasEvents(file.watch)) {
        return false;
    }
    struct stat now {};
    if (fstat(file.fd, &now) != 0) {
        return false;
    }
    const bool sameFile = now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
                          now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
                          now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
    const bool sizeIsContent = then.st_blocks != 0;
    return sameFile && (!sizeIsContent || file.bytesRead == static_cast<std::uint64_t>(then.st_size));
}

}  // namespace

FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return kInvalidFile;
    }
    auto* file = new (std::nothrow) CUnixFile{fd, -1, {}, 0};
    if (file == nullptr || fstat(fd, &file->atOpen) != 0 || S_ISDIR(file->atOpen.st_mode) ||
        IsOpenForWritingElsewhere(fd)) {
        delete file;
        close(fd);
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
    if (FromHandle(file)->watch >= 0) {
        close(FromHandle(file)->watch);
    }
    close(FromHandle(file)->fd);
    delete FromHandle(file);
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
