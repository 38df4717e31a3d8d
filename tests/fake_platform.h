// A stand-in for the platform back end, linked into tests in its place. It
// serves a scripted file, records every call by name in order, and fails the
// call it is told to fail. It also replaces the aligned array allocation that
// only the read buffer uses, so the buffer's allocation ("AllocateBuffer")
// and release ("FreeBuffer") appear in the same record and can fail too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct CScript {
    // The name of the call that fails ("" for none), and on which of its
    // invocations (1 for the first).
    std::string failingCall;
    int failingInvocation = 1;

    // What successive reads return; reads past the end return 0 bytes.
    std::vector<std::vector<std::uint8_t>> reads;
    std::int64_t fileSize = 0;

    // Filled in by the fake.
    std::vector<std::string> calls;
    platform::NativeString openedName;
    std::vector<std::uint32_t> requestedReadSizes;
    std::uint64_t bytesHashed = 0;
    std::uint32_t valueSizeOnEntry = 0;
};

// Starts a new script; every platform call uses it until the next Reset.
CScript& Reset();
CScript& Script();

using Calls = std::vector<std::string>;

// The calls the calculator's set-up makes, in order, when none fails.
inline const Calls kSetUpCalls = {"OpenFile", "GetFileSize", "AcquireContext", "CreateHash", "AllocateBuffer"};

// What the calculator releases, in the order it releases it: each release
// call with the set-up call that acquired what it gives back.
struct CRelease {
    const char* call;
    const char* acquiredBy;
};
inline constexpr CRelease kReleases[] = {
    {"DestroyHash", "CreateHash"},
    {"ReleaseContext", "AcquireContext"},
    {"CloseFile", "OpenFile"},
    {"FreeBuffer", "AllocateBuffer"},
};

// The value the fake hash object reports: bytes 0x00, 0x11, ..., 0xff.
inline constexpr const char* kFakeDigestText = "00112233445566778899aabbccddeeff";

}  // namespace fake
