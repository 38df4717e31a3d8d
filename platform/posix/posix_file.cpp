// The POSIX file: the open and the reads, each one guarded by the system's
// guard (read_guard.h) so that at end of file the bytes read are known to be
// one content of the file.
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/read_guard.h"

// The build asks for these on every CPU (CMakeLists.txt): a 32-bit one
// without them can't open a file of 2 GiB or more, nor one dated past 2038.
static_assert(sizeof(off_t) == 8, "64-bit file offsets needed: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "64-bit times needed: build with _TIME_BITS=64");

namespace platform {
namespace {

struct CPosixFile {
    int fd;
    std::int64_t sizeAtOpen;
    CReadGuard* guard;
};

CPosixFile* FromHandle(FileHandle file) { return static_cast<CPosixFile*>(file); }

// The guard ends before the close: what it handed to a signal handler (the
// Linux lease's descriptor) must be forgotten before the number can be
// reused.
void ClosePosixFile(CPosixFile* file)
{
    EndGuard(file->guard);
    close(file->fd);
    delete file;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// A writer can put the modification time back, never the change time, which
// also moves on chmod, a rename or a new link. The bytes read are counted
// only for a file that occupies blocks: pseudo-files (/proc, /sys) occupy
// none and report a size that is not their content's; a fully sparse regular
// file occupies none either, and is held to its size and times only.
bool IsTheVersionRead(const struct stat& atOpen, const struct stat& atEnd, bool changeTimeCounts,
                      std::uint64_t bytesRead)
{
    const bool sameFile = atEnd.st_dev == atOpen.st_dev && atEnd.st_ino == atOpen.st_ino &&
                          atEnd.st_size == atOpen.st_size && SameTime(atEnd.st_mtim, atOpen.st_mtim);
    const bool sameChangeTime = !changeTimeCounts || SameTime(atEnd.st_ctim, atOpen.st_ctim);
    const bool sizeIsContent = atOpen.st_blocks != 0;
    return sameFile && sameChangeTime && (!sizeIsContent || bytesRead == static_cast<std::uint64_t>(atOpen.st_size));
}

FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return kInvalidFile;
    }
    struct stat atOpen {};
    CReadGuard* guard = nullptr;
    if (fstat(fd, &atOpen) != 0 || S_ISDIR(atOpen.st_mode) || (guard = GuardRead(fd, atOpen)) == nullptr) {
        close(fd);
        return kInvalidFile;
    }
    CPosixFile* file = nullptr;
    if (!IsClearOfWriters(*guard) || (file = new (std::nothrow) CPosixFile{fd, atOpen.st_size, guard}) == nullptr) {
        EndGuard(guard);
        close(fd);
        return kInvalidFile;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

Bool32 GetFileSize64(FileHandle file, std::int64_t* size)
{
    *size = FromHandle(file)->sizeAtOpen;
    return 1;
}

// Every signal handler is installed with SA_RESTART (signals.cpp): a signal
// never makes the read fail.
Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    CPosixFile& posixFile = *FromHandle(file);
    *read = 0;
    if (!BeforeRead(*posixFile.guard)) {
        return 0;
    }
    const ssize_t count = ::read(posixFile.fd, buffer, toRead);
    if (count < 0) {
        return 0;
    }
    if (count == 0) {
        return IsUnchangedSinceOpen(*posixFile.guard) ? 1 : 0;
    }
    CountRead(*posixFile.guard, static_cast<std::uint64_t>(count));
    *read = static_cast<std::uint32_t>(count);
    return 1;
}

void CloseFile(FileHandle file)
{
    ClosePosixFile(FromHandle(file));
}

}  // namespace platform
