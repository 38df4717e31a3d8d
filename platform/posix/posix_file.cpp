// The Linux file: POSIX reads, each one guarded (guarded_read.h) so that at
// end of file the bytes read are known to be one content of the file.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/guarded_read.h"

// The build asks for these on every CPU (CMakeLists.txt): a 32-bit one
// without them can't open a file of 2 GiB or more, nor one dated past 2038.
static_assert(sizeof(off_t) == 8, "64-bit file offsets needed: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "64-bit times needed: build with _TIME_BITS=64");

namespace platform {
namespace {

struct CLinuxFile {
    CLinuxFile(int openFd, const struct stat& atOpen) : fd(openFd), guard(openFd, atOpen) {}

    int fd;
    CGuardedRead guard;
};

CLinuxFile* FromHandle(FileHandle file) { return static_cast<CLinuxFile*>(file); }

// The guard goes first: it lets the lease go before the close ends it.
void CloseLinuxFile(CLinuxFile* file)
{
    const int fd = file->fd;
    delete file;
    close(fd);
}

}  // namespace

FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return kInvalidFile;
    }
    struct stat atOpen {};
    CLinuxFile* file = nullptr;
    if (fstat(fd, &atOpen) != 0 || S_ISDIR(atOpen.st_mode) ||
        (file = new (std::nothrow) CLinuxFile(fd, atOpen)) == nullptr) {
        close(fd);
        return kInvalidFile;
    }
    if (!file->guard.IsClearOfWriters()) {
        CloseLinuxFile(file);
        return kInvalidFile;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

Bool32 GetFileSize64(FileHandle file, std::int64_t* size)
{
    *size = FromHandle(file)->guard.GetStatusAtOpen().st_size;
    return 1;
}

Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    CLinuxFile& linuxFile = *FromHandle(file);
    *read = 0;
    if (!linuxFile.guard.BeforeRead(toRead)) {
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
        return linuxFile.guard.IsUnchangedSinceOpen() ? 1 : 0;
    }
    linuxFile.guard.CountRead(static_cast<std::uint64_t>(count));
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
