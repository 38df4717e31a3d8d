// A stand-in for the platform back end, linked into tests in its place. It
// serves a scripted file, records every call in order, and fails the call it
// is told to fail. It also replaces the aligned array allocation that only the
// read buffer uses, so the buffer's allocation (kAllocateBuffer) and release
// (kFreeBuffer) appear in the same record and can fail too.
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
    kOpenFile,
    kGetFileSize,
    kAcquireContext,
    kCreateHash,
    kAllocateBuffer,
    kReadFile,
    kHashData,
    kGetHashValue,
    kDestroyHash,
    kReleaseContext,
    kCloseFile,
    kFreeBuffer,
};

// The call's name ("OpenFile"), for failure messages.
const char* GetName(ECall call);
std::ostream& operator<<(std::ostream& stream, ECall call);

struct CScript {
    // The call that fails (none if empty), and on which of its invocations
    // (1 for the first).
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
inline const Calls kSetUpCalls = {ECall::kOpenFile, ECall::kGetFileSize, ECall::kAcquireContext,
                                  ECall::kCreateHash, ECall::kAllocateBuffer};

// What the calculator releases, in the order it releases it: each release
// call with the set-up call that acquired what it gives back.
struct CRelease {
    ECall call;
    ECall acquiredBy;
};
inline constexpr CRelease kReleases[] = {
    {ECall::kDestroyHash, ECall::kCreateHash},
    {ECall::kReleaseContext, ECall::kAcquireContext},
    {ECall::kCloseFile, ECall::kOpenFile},
    {ECall::kFreeBuffer, ECall::kAllocateBuffer},
};

// The value the fake hash object reports: bytes 0x00, 0x11, ..., 0xff.
inline constexpr const char* kFakeDigestText = "00112233445566778899aabbccddeeff";

}  // namespace fake
