// A stand-in for the platform back end, linked into tests in its place. It
// serves a scripted file, records every call in order, and fails the call it
// is told to fail; a release returns nothing, and so never fails. It also
// replaces the aligned array allocation that only the read buffer uses, so
// the buffer's allocation (kAllocateBuffer), which can fail too, and release
// (kFreeBuffer) appear in the same record.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/platform.h"

namespace fake {

// Every call the fake records, in the order the calculator makes them: the
// set-up, the processing, the release.
enum class ECall {
    kOpenFileForSharedRead,
    kGetFileSize64,
    kAcquireHashProvider,
    kCreateMd5Hash,
    kAllocateBuffer,
    kReadFileChunk,
    kHashBytes,
    kGetMd5Value,
    kDestroyHash,
    kReleaseHashProvider,
    kCloseFile,
    kFreeBuffer,
};

// The name of the function called ("OpenFileForSharedRead", as in
// platform/platform.h), for failure messages.
const char* GetName(ECall call);
std::ostream& operator<<(std::ostream& stream, ECall call);

struct CScript {
    // The call that fails (none if empty), one that returns a result, and on
    // which of its invocations (1 for the first).
    std::optional<ECall> failingCall;
    int failingInvocation = 1;

    // What successive reads return; reads past the end return 0 bytes.
    std::vector<std::vector<std::uint8_t>> reads;
    std::int64_t fileSize = 0;

    // Filled in by the fake.
    std::vector<ECall> calls;
    platform::NativeString openedName;
    std::vector<std::uint32_t> requestedReadSizes;
    std::uint64_t bytesHashed = 0;
    std::uint32_t valueSizeOnEntry = 0;
};

// Starts a new script; every platform call uses it until the next Reset.
CScript& Reset();
CScript& Script();

using Calls = std::vector<ECall>;

// The calls the calculator's set-up makes, in order, when none fails.
inline const Calls kSetUpCalls = {ECall::kOpenFileForSharedRead, ECall::kGetFileSize64, ECall::kAcquireHashProvider,
                                  ECall::kCreateMd5Hash, ECall::kAllocateBuffer};

// What the calculator releases, in the order it releases it: each release
// call with the set-up call that acquired what it gives back.
struct CRelease {
    ECall call;
    ECall acquiredBy;
};
inline constexpr CRelease kReleases[] = {
    {ECall::kDestroyHash, ECall::kCreateMd5Hash},
    {ECall::kReleaseHashProvider, ECall::kAcquireHashProvider},
    {ECall::kCloseFile, ECall::kOpenFileForSharedRead},
    {ECall::kFreeBuffer, ECall::kAllocateBuffer},
};

// The value the fake hash object reports: bytes 0x00, 0x11, ..., 0xff.
inline constexpr const char* kFakeDigestText = "00112233445566778899aabbccddeeff";

}  // namespace fake
