// The operating-system services the digest engine needs, behind one interface:
// a file opened for shared sequential reading, and a cryptographic service that
// computes MD5. Each platform has its own back end (posix/ with linux/, windows/); tests link
// a recording fake in their place, so the calculator never knows which it runs on.
//
// Every handle has an explicit empty value. Every call that can fail reports
// success as a 32-bit boolean, as the Windows interfaces do; the releases
// (CloseFile, ReleaseHashProvider, DestroyHash) and the buffer hint
// (AdviseReadBuffer) return nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Path text in the platform's own form: UTF-16 code units on Windows, bytes
// on Linux, where a name need not be valid in any encoding. This file and
// cli/main.cpp are the only shared code that chooses a platform; everything
// else that differs is in a back end. A system without a back end stops
// here, as it does when CMake configures it.
#if defined(_WIN32)
using NativeChar = wchar_t;
#elif defined(__linux__)
using NativeChar = char;
#else
#error "no back end for this system: see CONTRIBUTING.md, Adding a platform"
#endif
using NativeString = std::basic_string<NativeChar>;

using Bool32 = std::int32_t;

// A file handle is opaque; its empty value has all bits set.
using FileHandle = void*;
inline FileHandle const kInvalidFile = reinterpret_cast<FileHandle>(~std::uintptr_t{0});

// Cryptographic handles; 0 is empty.
using CryptProvider = std::uintptr_t;
using CryptHash = std::uintptr_t;

// Opens an existing file for reading, allowing others to read it, with a hint
// that it will be read once from start to end. Windows keeps writers out
// until the file is closed, but for those its sharing rules do not bind;
// POSIX can't, and Linux refuses a file open for writing where a read lease
// shows it. Each detects the writers it can't keep out (ReadFileChunk).
// A directory is refused. Returns kInvalidFile on failure.
FileHandle OpenFileForSharedRead(const NativeChar* name);

// The file's size in bytes, asked for once, right after the open: for a
// regular file the size the back end took at open, the one its end-of-file
// check compares with.
Bool32 GetFileSize64(FileHandle file, std::int64_t* size);

// The most one read asks for (ReadFileChunk's `toRead`), and the size of the
// calculator's read buffer. A back end may take it as one read's size: the
// Linux guard watches only a file that one read can't take whole.
inline constexpr std::uint32_t kReadChunkSize = 2 * 1024 * 1024;

// One synchronous read of up to `toRead` bytes. `*read` is 0 at end of file;
// a failed read never looks like end of file. The read that reaches the end
// of a regular file fails instead if the file changed while it was read, so
// that no digest of a mix of versions is given (the checks are the POSIX
// guard's, posix/read_guard.h, and IsUnchangedSinceOpen in
// windows/windows_file.cpp).
Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read);

void CloseFile(FileHandle file);

// A verify-only context of the cryptographic service: no keys are kept.
Bool32 AcquireHashProvider(CryptProvider* provider);
void ReleaseHashProvider(CryptProvider provider);

Bool32 CreateMd5Hash(CryptProvider provider, CryptHash* hash);
Bool32 HashBytes(CryptHash hash, const std::uint8_t* data, std::uint32_t size);

// Fetches the 16-byte MD5 value of all bytes hashed so far. `value` has room
// for `*size` bytes on entry; the service writes back the length it used.
Bool32 GetMd5Value(CryptHash hash, std::uint8_t* value, std::uint32_t* size);
void DestroyHash(CryptHash hash);

// The read buffer's alignment, and a hint that lets the platform serve it as
// cheaply as it can for a file of `fileSize` bytes. On Linux a buffer on one
// huge page makes each read's copy far cheaper; for a small file the cost of
// clearing a huge page outweighs that, so the hint depends on the size.
#if defined(_WIN32)
inline constexpr std::size_t kReadBufferAlignment = 4096;
#elif defined(__linux__)
inline constexpr std::size_t kReadBufferAlignment = 2 * 1024 * 1024;
#endif
void AdviseReadBuffer(void* buffer, std::size_t size, std::int64_t fileSize);

}  // namespace platform
