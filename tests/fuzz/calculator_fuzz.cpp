// Drives CFileDigestCalculator over the recording fake: file contents in
// reads of random sizes, one call failing on a chosen invocation, then random
// further calls. It starts from no committed corpus: which call fails is
// picked by an index into a list that changes with the calls, so a saved
// input would mean something else after such a change, and a minute's run
// reaches every failure from nothing. Every step is checked against a model
// of what the calculator must do: the exact platform calls, the flags and the
// digest, and that all it acquired is released once, in order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "digest/file_digest_calculator.h"
#include "tests/fake_platform.h"

namespace {

using fake::Calls;
using fake::ECall;
using enum fake::ECall;

// None, then every call that can fail, which is every call but the
// releases: those return nothing.
const std::optional<ECall> kFailingCalls[] = {
    std::nullopt,    kOpenFileForSharedRead, kGetFileSize64, kAcquireHashProvider, kCreateMd5Hash,
    kAllocateBuffer, kReadFileChunk,         kHashBytes,     kGetMd5Value,
};

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "calculator: %s\n", what);
        std::abort();
    }
}

void CheckCalls(const Calls& expected)
{
    const Calls& actual = fake::Script().calls;
    if (actual != expected) {
        for (const Calls* calls : {&expected, &actual}) {
            std::fprintf(stderr, "%s:", calls == &expected ? "expected" : "actual");
            for (const ECall call : *calls) {
                std::fprintf(stderr, " %s", fake::GetName(call));
            }
            std::fprintf(stderr, "\n");
        }
        Check(false, "the platform calls differ from the model's");
    }
}

// The calls the calculator must make, and the state it must report.
class CModel {
public:
    explicit CModel(const fake::CScript& script) : m_script(script) {}

    void SetUp()
    {
        for (const ECall call : fake::kSetUpCalls) {
            if (Fails(call)) {
                Release();
                return;
            }
            m_held.push_back(call);
        }
        m_initialized = true;
    }

    void Process()
    {
        if (!m_initialized) {
            return;
        }
        for (;;) {
            if (Fails(kReadFileChunk)) {
                return;
            }
            const std::vector<std::uint8_t> empty;
            const auto& chunk = m_nextRead < m_script.reads.size() ? m_script.reads[m_nextRead++] : empty;
            if (chunk.empty()) {
                m_digestAvailable = !Fails(kGetMd5Value);
                return;
            }
            if (Fails(kHashBytes)) {
                return;
            }
            m_bytesHashed += chunk.size();
        }
    }

    void Release()
    {
        for (const fake::CRelease& release : fake::kReleases) {
            if (std::find(m_held.begin(), m_held.end(), release.acquiredBy) != m_held.end()) {
                m_calls.push_back(release.call);
            }
        }
        m_held.clear();
        m_initialized = false;
        m_digestAvailable = false;
    }

    const Calls& Expected() const { return m_calls; }
    bool IsInitialized() const { return m_initialized; }
    bool IsDigestAvailable() const { return m_digestAvailable; }
    std::uint64_t BytesHashed() const { return m_bytesHashed; }

private:
    bool Fails(ECall call)
    {
        m_calls.push_back(call);
        return m_script.failingCall == call &&
               std::count(m_calls.begin(), m_calls.end(), call) == m_script.failingInvocation;
    }

    const fake::CScript& m_script;
    Calls m_calls;
    Calls m_held;
    std::size_t m_nextRead = 0;
    bool m_initialized = false;
    bool m_digestAvailable = false;
    std::uint64_t m_bytesHashed = 0;
};

void CheckState(const CFileDigestCalculator& calculator, const CModel& model)
{
    const fake::CScript& script = fake::Script();
    CheckCalls(model.Expected());
    Check(calculator.IsInitialized() == model.IsInitialized(), "IsInitialized differs");
    Check(calculator.IsDigestAvailable() == model.IsDigestAvailable(), "IsDigestAvailable differs");
    Check(calculator.GetDigest() == (model.IsDigestAvailable() ? fake::kFakeDigestText : ""), "the digest differs");
    Check(script.bytesHashed == model.BytesHashed(), "a different number of bytes was hashed");
}

// Independent of the model: each release at most once, in the fixed order.
void CheckReleases(const Calls& calls)
{
    std::size_t last = 0;
    for (const fake::CRelease& release : fake::kReleases) {
        const auto count = std::count(calls.begin(), calls.end(), release.call);
        Check(count <= 1, "something was released twice");
        if (count == 1) {
            const auto at = static_cast<std::size_t>(std::find(calls.begin(), calls.end(), release.call) -
                                                     calls.begin());
            Check(at >= last, "released out of order");
            last = at;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    fake::CScript& script = fake::Reset();
    script.failingCall = input.PickValueInArray(kFailingCalls);
    script.failingInvocation = input.ConsumeIntegralInRange(1, 8);
    script.fileSize = input.ConsumeIntegral<std::int64_t>();
    script.reads.resize(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& chunk : script.reads) {
        chunk = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
    }

    CModel model(script);
    {
        CFileDigestCalculator calculator(input.ConsumeBool() ? "input.bin" : nullptr);
        model.SetUp();
        CheckState(calculator, model);

        while (calculator.ProcessNextChunk()) {
        }
        model.Process();
        CheckState(calculator, model);

        // Once the work is over, processing again changes nothing; Close
        // releases everything the first time and nothing after that.
        while (input.remaining_bytes() != 0) {
            if (input.ConsumeBool()) {
                Check(!calculator.ProcessNextChunk(), "processing went on after the work was over");
            } else {
                calculator.Close();
                model.Release();
            }
            CheckState(calculator, model);
        }
    }
    model.Release();
    CheckCalls(model.Expected());
    CheckReleases(fake::Script().calls);
    for (std::uint32_t requested : fake::Script().requestedReadSizes) {
        Check(requested == CFileDigestCalculator::kReadChunkSize, "a read asked for another size");
    }
    return 0;
}
