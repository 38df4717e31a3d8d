// The Windows file: the Win32 file API, whose share mode keeps writers out
// while the file is open.
#include <algorithm>
#include <memory>
#include <new>
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/rules/long_path.h"

namespace platform {

namespace {

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW fails on a directory, and
// sharing only reads fails while another process has the file open for writing.
HANDLE OpenForSharedRead(const wchar_t* path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

}  // namespace

// A name is opened as given unless its full path is too long for that
// (long_path.h). A full path that does not fit a buffer of MAX_PATH is
// fetched again into room of the size Windows asks for; one that can't be
// had at all leaves the name as given, for CreateFileW to judge.
FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    wchar_t shortPath[kMaxPath];
    std::unique_ptr<wchar_t[]> longPath;
    const wchar_t* fullPath = shortPath;
    DWORD length = GetFullPathNameW(name, kMaxPath, shortPath, nullptr);
    if (length >= kMaxPath) {
        const DWORD needed = length;
        longPath.reset(new (std::nothrow) wchar_t[needed]);
        if (!longPath) {
            return kInvalidFile;
        }
        fullPath = longPath.get();
        length = GetFullPathNameW(name, needed, longPath.get(), nullptr);
        if (length >= needed) {
            length = 0;
        }
    }
    const CPathToOpen form = PathToOpen(name, std::wstring_view(fullPath, length));
    if (form.asGiven) {
        return OpenForSharedRead(name);
    }
    const std::size_t size = form.prefix.size() + form.rest.size();
    const std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[size + 1]);
    if (!path) {
        return kInvalidFile;
    }
    std::copy(form.rest.begin(), form.rest.end(), std::copy(form.prefix.begin(), form.prefix.end(), path.get()));
    path[size] = L'\0';
    return OpenForSharedRead(path.get());
}

Bool32 GetFileSize64(FileHandle file, std::int64_t* size)
{
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(file, &value)) {
        return 0;
    }
    *size = value.QuadPart;
    return 1;
}

Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    DWORD count = 0;
    const BOOL ok = ReadFile(file, buffer, toRead, &count, nullptr);
    *read = ok ? count : 0;
    return ok;
}

void CloseFile(FileHandle file)
{
    CloseHandle(file);
}

// The system cache already serves a sequential reader well; there is nothing
// to ask for.
void AdviseReadBuffer(void*, std::size_t, std::int64_t) {}

}  // namespace platform
