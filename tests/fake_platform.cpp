/*
 * Simulates the platform's file and hash calls, and the aligned array allocation, from one global
 * script. Each call except AdviseReadBuffer is logged in g_script.calls, so a test can check order
 * and cleanup; those that can fail ask Fails whether this is the invocation to break. Reads hand
 * out scripted chunks, and hashing only adds up sizes. Reset must come before each scenario, as
 * the log, the counts and the read position carry over.
 */
#include "tests/fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace fake {
namespace {

CScript g_script;
std::size_t g_nextRead = 0;
int g_fileToken = 0;

void Record(ECall call)
{
    g_script.calls.push_back(call);
}

// Records the call and tells whether it is the one scripted to fail.
bool Fails(ECall call)
{
    Record(call);
    if (g_script.failingCall != call) {
        return false;
    }
    // The call is already logged, so the count includes it and invocations start at 1. With
    // failingInvocation 2 for kReadFileChunk, the first read succeeds, the second fails and a
    // third would succeed again.
    const auto invocation = std::count(g_script.calls.begin(), g_script.calls.end(), call);
    return invocation == g_script.failingInvocation;
}

}  // namespace

const char* GetName(ECall call)
{
    switch (call) {
    case ECall::kOpenFileForSharedRead: return "OpenFileForSharedRead";
    case ECall::kGetFileSize64: return "GetFileSize64";
    case ECall::kAcquireHashProvider: return "AcquireHashProvider";
    case ECall::kCreateMd5Hash: return "CreateMd5Hash";
    case ECall::kAllocateBuffer: return "operator new[] (the read buffer)";
    case ECall::kReadFileChunk: return "ReadFileChunk";
    case ECall::kHashBytes: return "HashBytes";
    case ECall::kGetMd5Value: return "GetMd5Value";
    case ECall::kDestroyHash: return "DestroyHash";
    case ECall::kReleaseHashProvider: return "ReleaseHashProvider";
    case ECall::kCloseFile: return "CloseFile";
    case ECall::kFreeBuffer: return "operator delete[] (the read buffer)";
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // when a new enumerator is not handled.
    return "?";
}

std::ostream& operator<<(std::ostream& stream, ECall call)
{
    return stream << GetName(call);
}

CScript& Reset()
{
    g_script = CScript{};
    // The read position lives outside the script, so it needs its own reset; otherwise a new
    // script would start partway through its chunks.
    g_nextRead = 0;
    return g_script;
}

CScript& Script() { return g_script; }

}  // namespace fake

namespace platform {

using fake::ECall;
using fake::Fails;

FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    fake::g_script.openedName = name;
    // The token's address serves as a distinct handle; nothing here reads through it.
    return Fails(ECall::kOpenFileForSharedRead) ? kInvalidFile : &fake::g_fileToken;
}

Bool32 GetFileSize64(FileHandle, std::int64_t* size)
{
    if (Fails(ECall::kGetFileSize64)) {
        return 0;
    }
    *size = fake::g_script.fileSize;
    return 1;
}

Bool32 ReadFileChunk(FileHandle, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    // Noted before the failure check, so the size asked for by a failing read is listed too.
    fake::g_script.requestedReadSizes.push_back(toRead);
    if (Fails(ECall::kReadFileChunk)) {
        return 0;
    }
    *read = 0;
    // Once the chunks run out, reads still succeed but report 0 bytes, as at the end of a file.
    // The whole chunk is copied whatever toRead says, so a script's chunks must fit the caller's
    // buffer.
    if (fake::g_nextRead < fake::g_script.reads.size()) {
        const auto& chunk = fake::g_script.reads[fake::g_nextRead++];
        // An empty vector's data() may be null, which memcpy must not get.
        if (!chunk.empty()) {
            std::memcpy(buffer, chunk.data(), chunk.size());
        }
        *read = static_cast<std::uint32_t>(chunk.size());
    }
    return 1;
}

// Uses Record, not Fails: release calls are logged for their order but cannot be scripted to fail.
void CloseFile(FileHandle) { fake::Record(ECall::kCloseFile); }

Bool32 AcquireHashProvider(CryptProvider* provider)
{
    if (Fails(ECall::kAcquireHashProvider)) {
        return 0;
    }
    *provider = 0x1000;
    return 1;
}

void ReleaseHashProvider(CryptProvider) { fake::Record(ECall::kReleaseHashProvider); }

Bool32 CreateMd5Hash(CryptProvider, CryptHash* hash)
{
    if (Fails(ECall::kCreateMd5Hash)) {
        return 0;
    }
    *hash = 0x2000;
    return 1;
}

Bool32 HashBytes(CryptHash, const std::uint8_t*, std::uint32_t size)
{
    if (Fails(ECall::kHashBytes)) {
        return 0;
    }
    fake::g_script.bytesHashed += size;
    return 1;
}

Bool32 GetMd5Value(CryptHash, std::uint8_t* value, std::uint32_t* size)
{
    // Keeps the capacity the caller passed in, before the success path overwrites it with 16.
    fake::g_script.valueSizeOnEntry = *size;
    if (Fails(ECall::kGetMd5Value)) {
        return 0;
    }
    // The digest is fixed whatever was hashed: 00, 11, 22 and so on up to ff, since 15 * 0x11 is
    // 0xff.
    for (int i = 0; i < 16; ++i) {
        value[i] = static_cast<std::uint8_t>(i * 0x11);
    }
    *size = 16;
    return 1;
}

void DestroyHash(CryptHash) { fake::Record(ECall::kDestroyHash); }

void AdviseReadBuffer(void*, std::size_t, std::int64_t) {}

}  // namespace platform

namespace {

// The Windows C runtime has no aligned_alloc; memory from its own aligned
// allocator must go back through its matching free.
void* AllocateAligned(std::size_t size, std::size_t alignment)
{
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, size);
#endif
}

void FreeAligned(void* block)
{
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

}  // namespace

// Replaces the global nothrow form for over-aligned arrays, so a null return here makes the new
// expression yield null instead of throwing. The log's own vector does not allocate through this
// form, so recording does not recurse.
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    if (fake::Fails(fake::ECall::kAllocateBuffer)) {
        return nullptr;
    }
    return AllocateAligned(size, static_cast<std::size_t>(alignment));
}

void operator delete[](void* block, std::align_val_t) noexcept
{
    // Logged even for a null block, provided this function is called with one.
    fake::Record(fake::ECall::kFreeBuffer);
    FreeAligned(block);
}
