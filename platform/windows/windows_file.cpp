// The Windows file: the Win32 file API, whose share mode keeps writers out
// while the file is open, and the check at end of file for the writers that
// Windows' sharing rules do not bind.
#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/rules/long_path.h"

namespace platform {

namespace {

struct CWindowsFile {
    HANDLE handle;
    // A file on a disk has a size and a last-write time that vouch for its
    // content; a device (NUL, COM1) or a pipe has neither.
    bool onDisk;
    std::int64_t size;
    FILETIME lastWrite;
};

CWindowsFile* FromHandle(FileHandle file) { return static_cast<CWindowsFile*>(file); }

bool GetSizeAndLastWrite(HANDLE handle, std::int64_t* size, FILETIME* lastWrite)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    *size = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                      information.nFileSizeLow);
    *lastWrite = information.ftLastWriteTime;
    return true;
}

// 64-bit Windows' file system redirector sends a 32-bit program's opens under
// %windir%\System32 to SysWOW64, so that it would hash another file than the
// one named. While an object of this class made to turn it off lives, the
// redirector is off for this thread, as for a 64-bit program; only around the
// open, so that no DLL
// the run loads later (the cryptographic provider's) is looked for where a
// 32-bit program must not find it. The two functions are looked up in
// kernel32, loaded in every process, rather than imported: the program then
// starts on a Windows without them, and where there is no redirector (32-bit
// Windows, a 64-bit program) turning it off fails and nothing is put back.
class CRedirectorOff {
public:
    explicit CRedirectorOff(bool turnOff)
    {
        const HMODULE kernel32 = turnOff ? GetModuleHandleW(L"kernel32.dll") : nullptr;
        if (kernel32 == nullptr) {
            return;
        }
        const auto disable = reinterpret_cast<BOOL(WINAPI*)(PVOID*)>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
        m_revert = reinterpret_cast<BOOL(WINAPI*)(PVOID)>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
        m_off = disable != nullptr && m_revert != nullptr && disable(&m_previous);
    }

    ~CRedirectorOff()
    {
        if (m_off) {
            m_revert(m_previous);
        }
    }

    CRedirectorOff(const CRedirectorOff&) = delete;
    CRedirectorOff& operator=(const CRedirectorOff&) = delete;

private:
    BOOL(WINAPI* m_revert)(PVOID) = nullptr;
    PVOID m_previous = nullptr;
    bool m_off = false;
};

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW fails on a directory, and
// sharing only reads fails while another process has the file open for
// writing.
HANDLE OpenForSharedRead(const wchar_t* path, bool redirectorOff)
{
    const CRedirectorOff off(redirectorOff);
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

// The redirector is left on for a name under %windir%\Sysnative, the alias
// through which a 32-bit program reaches System32, which only the redirector
// knows.
bool KeepsRedirector(std::wstring_view fullPath)
{
    wchar_t windows[kMaxPath];
    const UINT length = GetSystemWindowsDirectoryW(windows, kMaxPath);
    return length != 0 && length < kMaxPath && IsUnderSysnative(fullPath, std::wstring_view(windows, length));
}

// A name is opened as given unless its full path is too long for that
// (long_path.h). A full path that does not fit a buffer of MAX_PATH is
// fetched again into room of the size Windows asks for; one that can't be
// had at all leaves the name as given, for CreateFileW to judge.
HANDLE OpenByName(const NativeChar* name)
{
    wchar_t shortPath[kMaxPath];
    std::unique_ptr<wchar_t[]> longPath;
    const wchar_t* fullPath = shortPath;
    DWORD length = GetFullPathNameW(name, kMaxPath, shortPath, nullptr);
    if (length >= kMaxPath) {
        const DWORD needed = length;
        longPath.reset(new (std::nothrow) wchar_t[needed]);
        if (!longPath) {
            return INVALID_HANDLE_VALUE;
        }
        fullPath = longPath.get();
        length = GetFullPathNameW(name, needed, longPath.get(), nullptr);
        if (length >= needed) {
            length = 0;
        }
    }
    const std::wstring_view full(fullPath, length);
    const bool redirectorOff = !KeepsRedirector(full);
    const CPathToOpen form = PathToOpen(name, full);
    if (form.asGiven) {
        return OpenForSharedRead(name, redirectorOff);
    }
    const std::size_t size = form.prefix.size() + form.rest.size();
    const std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[size + 1]);
    if (!path) {
        return INVALID_HANDLE_VALUE;
    }
    std::copy(form.rest.begin(), form.rest.end(), std::copy(form.prefix.begin(), form.prefix.end(), path.get()));
    path[size] = L'\0';
    return OpenForSharedRead(path.get(), redirectorOff);
}

// A file on a disk is held to the size and last-write time it had at open
// (ReadFileChunk). Neither moves when the file is read, nor when it is
// renamed, linked or given other attributes or rights: only a change of its
// data, or a writer that sets the time, moves them.
bool IsUnchangedSinceOpen(const CWindowsFile& file)
{
    std::int64_t size = 0;
    FILETIME lastWrite{};
    return !file.onDisk || (GetSizeAndLastWrite(file.handle, &size, &lastWrite) && size == file.size &&
                            CompareFileTime(&lastWrite, &file.lastWrite) == 0);
}

}  // namespace

FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    const HANDLE handle = OpenByName(name);
    if (handle == INVALID_HANDLE_VALUE) {
        return kInvalidFile;
    }
    auto* file = new (std::nothrow) CWindowsFile{handle, GetFileType(handle) == FILE_TYPE_DISK, 0, {}};
    if (file == nullptr) {
        CloseHandle(handle);
        return kInvalidFile;
    }
    if (file->onDisk && !GetSizeAndLastWrite(handle, &file->size, &file->lastWrite)) {
        CloseFile(file);
        return kInvalidFile;
    }
    return file;
}

// A file on a disk gives the size it had at open, the one its end-of-file
// check compares with; a device or a pipe is asked.
Bool32 GetFileSize64(FileHandle file, std::int64_t* size)
{
    const CWindowsFile& windowsFile = *FromHandle(file);
    if (windowsFile.onDisk) {
        *size = windowsFile.size;
        return 1;
    }
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(windowsFile.handle, &value)) {
        return 0;
    }
    *size = value.QuadPart;
    return 1;
}

Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    const CWindowsFile& windowsFile = *FromHandle(file);
    DWORD count = 0;
    const BOOL ok = ReadFile(windowsFile.handle, buffer, toRead, &count, nullptr);
    *read = ok ? count : 0;
    if (ok && count == 0) {
        return IsUnchangedSinceOpen(windowsFile) ? 1 : 0;
    }
    return ok;
}

void CloseFile(FileHandle file)
{
    CWindowsFile* windowsFile = FromHandle(file);
    CloseHandle(windowsFile->handle);
    delete windowsFile;
}

// The system cache already serves a sequential reader well; there is nothing
// to ask for.
void AdviseReadBuffer(void*, std::size_t, std::int64_t) {}

}  // namespace platform
