// The calculator's set-up, processing and release over the recording fake:
// every failure row, the order of release, and what is left held.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "digest/file_digest_calculator.h"
#include "tests/fake_platform.h"
#include "tests/native_text.h"

namespace {

using fake::Calls;
using enum fake::ECall;

// What a set-up that gets as far as the buffer allocation records, in order.
const Calls& kSetUp = fake::kSetUpCalls;

// Takes the expected order of release from the fake's own table, keeping only the call of each
// entry.
Calls ReleaseCalls()
{
    Calls calls;
    for (const fake::CRelease& release : fake::kReleases) {
        calls.push_back(release.call);
    }
    return calls;
}
const Calls kRelease = ReleaseCalls();

// Puts lists of calls end to end, so that an expectation is one vector and a comparison catches a
// missing, extra or misplaced call alike.
Calls Join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// For a case's message: the call scripted to fail, or "none".
std::string FailingName(const std::optional<fake::ECall>& call)
{
    return call ? fake::GetName(*call) : "none";
}

TEST(CalculatorWithFakePlatform, HashesEveryChunkUntilAnEmptyReadThenReleasesInOrder)
{
    // Each ProcessNextChunk in turn: whether there is more to do, the bytes
    // hashed so far, and the calls it adds to the record.
    struct Step {
        bool more;
        std::uint64_t hashed;
        Calls calls;
    };
    const Step steps[] = {
        {true, 3, {kReadFileChunk, kHashBytes}},
        {true, 8, {kReadFileChunk, kHashBytes}},
        {false, 8, {kReadFileChunk, kGetMd5Value}},
    };
    fake::CScript& script = fake::Reset();
    script.reads = {{1, 2, 3}, {4, 5, 6, 7, 8}};
    script.fileSize = 8;
    Calls expected = kSetUp;
    {
        CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
        ASSERT_TRUE(calculator.IsInitialized());
        EXPECT_EQ(calculator.GetFileSize(), 8);
        EXPECT_EQ(calculator.GetBytesHashed(), 0u);
        EXPECT_EQ(script.calls, expected);
        for (const Step& step : steps) {
            EXPECT_EQ(calculator.ProcessNextChunk(), step.more);
            EXPECT_EQ(calculator.GetBytesHashed(), step.hashed);
            EXPECT_EQ(calculator.IsDigestAvailable(), !step.more);
            expected = Join({expected, step.calls});
            EXPECT_EQ(script.calls, expected);
        }
        EXPECT_EQ(Narrow(calculator.GetDigest()), fake::kFakeDigestText);
    }
    EXPECT_EQ(script.calls, Join({expected, kRelease}));
    EXPECT_EQ(Narrow(script.openedName), "input.bin");
    EXPECT_EQ(script.bytesHashed, 8u);
    EXPECT_EQ(script.valueSizeOnEntry, 16u);
    for (std::uint32_t size : script.requestedReadSizes) {
        EXPECT_EQ(size, platform::kReadChunkSize);
    }
}

TEST(CalculatorWithFakePlatform, FailedSetUpReleasesWhatItHeldAndNothingTwice)
{
    struct Case {
        fake::ECall failingCall;
        Calls expected;
    };
    // Each list holds the failing call itself, then the release of what was obtained before it,
    // latest first. When creating the hash fails, for instance, the provider goes before the file
    // and no hash is destroyed.
    const Case cases[] = {
        // Nothing is held, and nothing cryptographic is touched.
        {kOpenFileForSharedRead, {kOpenFileForSharedRead}},
        {kGetFileSize64, {kOpenFileForSharedRead, kGetFileSize64, kCloseFile}},
        {kAcquireHashProvider, {kOpenFileForSharedRead, kGetFileSize64, kAcquireHashProvider, kCloseFile}},
        {kCreateMd5Hash, {kOpenFileForSharedRead, kGetFileSize64, kAcquireHashProvider, kCreateMd5Hash, kReleaseHashProvider, kCloseFile}},
        {kAllocateBuffer, Join({kSetUp, {kDestroyHash, kReleaseHashProvider, kCloseFile}})},
    };
    for (const Case& c : cases) {
        fake::CScript& script = fake::Reset();
        script.failingCall = c.failingCall;
        {
            CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
            EXPECT_FALSE(calculator.IsInitialized()) << c.failingCall;
            // After a failed set-up this must return false without reading or hashing; the exact
            // record compared below would show any such call.
            EXPECT_FALSE(calculator.ProcessNextChunk()) << c.failingCall;
            EXPECT_FALSE(calculator.IsDigestAvailable()) << c.failingCall;
            calculator.Close();
        }
        // By now Close and then the destructor have both run, so a resource released by more than
        // one of them would appear twice here.
        EXPECT_EQ(script.calls, c.expected) << c.failingCall;
    }
}

TEST(CalculatorWithFakePlatform, WorkEndsAtAFailureOrTheEndThenOnlyCloseReleases)
{
    // Going on after a failed read or hash would leave bytes out of the
    // digest; going on after the end would fetch the value twice. However the
    // work ended, everything stays held until Close.
    struct Case {
        std::optional<fake::ECall> failingCall;
        // Which occurrence of failingCall fails, counted from 1: kReadFileChunk with 2 lets the
        // first chunk be read and hashed, then fails the second read. It has no bearing on the
        // case without a failing call.
        int invocation;
        // The calls made after set-up, up to and including the one that fails.
        Calls processing;
    };
    const Case cases[] = {
        {std::nullopt, 1, {kReadFileChunk, kHashBytes, kReadFileChunk, kHashBytes, kReadFileChunk, kGetMd5Value}},
        {kReadFileChunk, 1, {kReadFileChunk}},
        {kReadFileChunk, 2, {kReadFileChunk, kHashBytes, kReadFileChunk}},
        {kHashBytes, 1, {kReadFileChunk, kHashBytes}},
        {kHashBytes, 2, {kReadFileChunk, kHashBytes, kReadFileChunk, kHashBytes}},
        {kGetMd5Value, 1, {kReadFileChunk, kHashBytes, kReadFileChunk, kHashBytes, kReadFileChunk, kGetMd5Value}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FailingName(c.failingCall) + " #" + std::to_string(c.invocation));
        fake::CScript& script = fake::Reset();
        script.failingCall = c.failingCall;
        script.failingInvocation = c.invocation;
        script.reads = {{1, 2}, {3}};
        CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
        ASSERT_TRUE(calculator.IsInitialized());
        // False means either the end or a failure, so the loop stops for both; only
        // IsDigestAvailable tells them apart afterwards.
        while (calculator.ProcessNextChunk()) {
        }
        // No release is in this list, so a calculator that let go of something as soon as it
        // failed would not match.
        const Calls made = Join({kSetUp, c.processing});
        EXPECT_EQ(script.calls, made);
        const std::uint64_t hashed = script.bytesHashed;

        // Asked twice more, a finished or failed calculator must answer false and leave both the
        // record and the hashed byte count as they were.
        EXPECT_FALSE(calculator.ProcessNextChunk());
        EXPECT_FALSE(calculator.ProcessNextChunk());
        EXPECT_EQ(script.calls, made);
        EXPECT_EQ(script.bytesHashed, hashed);
        const bool digestAvailable = !c.failingCall;
        // IsInitialized tells of the set-up alone, so it stays true after a failed read or hash.
        EXPECT_TRUE(calculator.IsInitialized());
        EXPECT_EQ(calculator.IsDigestAvailable(), digestAvailable);
        // After a failure the digest text is empty, so no partial value can be taken for a result.
        EXPECT_EQ(Narrow(calculator.GetDigest()), digestAvailable ? fake::kFakeDigestText : "");

        calculator.Close();
        EXPECT_EQ(script.calls, Join({made, kRelease}));
    }
}

TEST(CalculatorWithFakePlatform, CloseClearsTheDigestAndReleasesOnlyOnce)
{
    // No reads are scripted, so the first read is already empty and the value is fetched with no
    // kHashBytes before it.
    fake::CScript& script = fake::Reset();
    {
        CFileDigestCalculator calculator(PLATFORM_TEXT("empty"));
        ASSERT_TRUE(calculator.IsInitialized());
        EXPECT_FALSE(calculator.ProcessNextChunk());
        ASSERT_TRUE(calculator.IsDigestAvailable());

        calculator.Close();
        EXPECT_FALSE(calculator.IsInitialized());
        EXPECT_FALSE(calculator.IsDigestAvailable());
        EXPECT_TRUE(calculator.GetDigest().empty());
        // This second Close, and the destructor after it, must find nothing left to release; the
        // record below holds kRelease once.
        calculator.Close();
    }
    EXPECT_EQ(script.calls, Join({kSetUp, {kReadFileChunk, kGetMd5Value}, kRelease}));
}

}  // namespace
