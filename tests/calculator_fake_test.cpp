// The calculator's set-up, processing and release over the recording fake:
// every failure row, the order of release, and what is left held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/file_digest_calculator.h"
#include "tests/fake_platform.h"
#include "tests/native_text.h"

namespace {

using fake::Calls;

const Calls& kSetUp = fake::kSetUpCalls;

Calls ReleaseCalls()
{
    Calls calls;
    for (const fake::CRelease& release : fake::kReleases) {
        calls.emplace_back(release.call);
    }
    return calls;
}
const Calls kRelease = ReleaseCalls();

Calls Join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(CalculatorWithFakePlatform, HashesEveryChunkUntilAnEmptyReadThenReleasesInOrder)
{
    fake::CScript& script = fake::Reset();
    script.reads = {{1, 2, 3}, {4, 5, 6, 7, 8}};
    script.fileSize = 8;
    {
        CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
        ASSERT_TRUE(calculator.IsInitialized());
        EXPECT_EQ(calculator.GetFileSize(), 8);
        EXPECT_EQ(calculator.GetBytesHashed(), 0u);
        EXPECT_TRUE(calculator.ProcessNextChunk());
        EXPECT_EQ(calculator.GetBytesHashed(), 3u);
        EXPECT_TRUE(calculator.ProcessNextChunk());
        EXPECT_EQ(calculator.GetBytesHashed(), 8u);
        EXPECT_FALSE(calculator.IsDigestAvailable());
        EXPECT_FALSE(calculator.ProcessNextChunk());
        ASSERT_TRUE(calculator.IsDigestAvailable());
        EXPECT_EQ(calculator.GetBytesHashed(), 8u);
        EXPECT_EQ(Narrow(calculator.GetDigest()), fake::kFakeDigestText);
        EXPECT_EQ(script.calls, Join({kSetUp, {"ReadFile", "HashData", "ReadFile", "HashData", "ReadFile",
                                               "GetHashValue"}}));
    }
    EXPECT_EQ(script.calls, Join({kSetUp, {"ReadFile", "HashData", "ReadFile", "HashData", "ReadFile",
                                           "GetHashValue"},
                                  kRelease}));
    EXPECT_EQ(Narrow(script.openedName), "input.bin");
    EXPECT_EQ(script.bytesHashed, 8u);
    EXPECT_EQ(script.valueSizeOnEntry, 16u);
    for (std::uint32_t size : script.requestedReadSizes) {
        EXPECT_EQ(size, CFileDigestCalculator::kReadChunkSize);
    }
}

TEST(CalculatorWithFakePlatform, FailedSetUpReleasesWhatItHeldAndNothingTwice)
{
    struct Case {
        const char* failingCall;
        Calls expected;
    };
    const Case cases[] = {
        // Nothing is held, and nothing cryptographic is touched.
        {"OpenFile", {"OpenFile"}},
        {"GetFileSize", {"OpenFile", "GetFileSize", "CloseFile"}},
        {"AcquireContext", {"OpenFile", "GetFileSize", "AcquireContext", "CloseFile"}},
        {"CreateHash", {"OpenFile", "GetFileSize", "AcquireContext", "CreateHash", "ReleaseContext", "CloseFile"}},
        {"AllocateBuffer", Join({kSetUp, {"DestroyHash", "ReleaseContext", "CloseFile"}})},
    };
    for (const Case& c : cases) {
        fake::CScript& script = fake::Reset();
        script.failingCall = c.failingCall;
        {
            CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
            EXPECT_FALSE(calculator.IsInitialized()) << c.failingCall;
            EXPECT_FALSE(calculator.ProcessNextChunk()) << c.failingCall;
            EXPECT_FALSE(calculator.IsDigestAvailable()) << c.failingCall;
            calculator.Close();
        }
        EXPECT_EQ(script.calls, c.expected) << c.failingCall;
    }
}

TEST(CalculatorWithFakePlatform, FailedProcessingKeepsEverythingUntilClose)
{
    struct Case {
        const char* failingCall;
        int invocation;
        Calls processing;
    };
    const Case cases[] = {
        {"ReadFile", 1, {"ReadFile"}},
        {"ReadFile", 2, {"ReadFile", "HashData", "ReadFile"}},
        {"HashData", 1, {"ReadFile", "HashData"}},
        {"GetHashValue", 1, {"ReadFile", "HashData", "ReadFile", "GetHashValue"}},
    };
    for (const Case& c : cases) {
        fake::CScript& script = fake::Reset();
        script.failingCall = c.failingCall;
        script.failingInvocation = c.invocation;
        script.reads = {{42}};
        CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
        ASSERT_TRUE(calculator.IsInitialized());
        while (calculator.ProcessNextChunk()) {
        }
        EXPECT_TRUE(calculator.IsInitialized()) << c.failingCall;
        EXPECT_FALSE(calculator.IsDigestAvailable()) << c.failingCall;
        EXPECT_TRUE(calculator.GetDigest().empty()) << c.failingCall;
        EXPECT_EQ(script.calls, Join({kSetUp, c.processing})) << c.failingCall;

        calculator.Close();
        EXPECT_EQ(script.calls, Join({kSetUp, c.processing, kRelease})) << c.failingCall;
    }
}

TEST(CalculatorWithFakePlatform, ProcessingAfterTheWorkIsOverTouchesNothing)
{
    struct Case {
        const char* failingCall;
        bool digestAvailable;
    };
    // Going on after a failed read or hash would leave bytes out of the
    // digest; going on after the end would fetch the value twice.
    const Case cases[] = {{"", true}, {"ReadFile", false}, {"HashData", false}, {"GetHashValue", false}};
    for (const Case& c : cases) {
        fake::CScript& script = fake::Reset();
        script.failingCall = c.failingCall;
        script.reads = {{1, 2}, {3}};
        CFileDigestCalculator calculator(PLATFORM_TEXT("input.bin"));
        ASSERT_TRUE(calculator.IsInitialized());
        while (calculator.ProcessNextChunk()) {
        }
        const Calls made = script.calls;
        const std::uint64_t hashed = script.bytesHashed;

        EXPECT_FALSE(calculator.ProcessNextChunk()) << c.failingCall;
        EXPECT_FALSE(calculator.ProcessNextChunk()) << c.failingCall;
        EXPECT_EQ(script.calls, made) << c.failingCall;
        EXPECT_EQ(script.bytesHashed, hashed) << c.failingCall;
        EXPECT_EQ(calculator.IsDigestAvailable(), c.digestAvailable) << c.failingCall;
        EXPECT_EQ(Narrow(calculator.GetDigest()), c.digestAvailable ? fake::kFakeDigestText : "") << c.failingCall;
    }
}

TEST(CalculatorWithFakePlatform, CloseClearsTheDigestAndReleasesOnlyOnce)
{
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
        calculator.Close();
    }
    EXPECT_EQ(script.calls, Join({kSetUp, {"ReadFile", "GetHashValue"}, kRelease}));
}

TEST(CalculatorWithFakePlatform, NullNameOpensEmptyName)
{
    fake::CScript& script = fake::Reset();
    script.openedName = PLATFORM_TEXT("not called");
    CFileDigestCalculator calculator(nullptr);
    EXPECT_TRUE(calculator.IsInitialized());
    EXPECT_TRUE(script.openedName.empty());
}

}  // namespace
