#include "cli/driver.h"

#include <cstdlib>

#include "cli/messages.h"
#include "cli/progress.h"
#include "digest/file_digest_calculator.h"
#include "digest/memory_guard.h"
#include "platform/console.h"

namespace {

// Every run ends through here, so that a window opened for it stays to be read.
int Finish(int status)
{
    platform::KeepWindowToBeRead(messages::kKeyToClose);
    return status;
}

// Errors end the run at once: the process exit flushes standard output, and
// the system takes back whatever the calculator still holds.
[[noreturn]] void Fail(platform::CMessage<0> message)
{
    platform::WriteMessage(message);
    std::exit(Finish(1));
}

// Called after each chunk, so the clock is read once per chunk, never per
// byte (docs/design.md, "The progress line").
void ShowProgressIfDue(const CFileDigestCalculator& calculator, CProgressPacer& pacer)
{
    const CProgressPacer::Clock::time_point now = CProgressPacer::Clock::now();
    if (pacer.TakeTurn(now)) {
        const CProgressLine line(calculator.GetBytesHashed(), calculator.GetFileSize(), pacer.GetElapsed(now),
                                 platform::GetProgressColumns());
        platform::ShowProgress(line.GetText());
    }
}

}  // namespace

int RunSumbrix(int argc, const platform::NativeChar* const* argv)
{
    platform::InitializeOutput();
    platform::WriteMessage(messages::kBannerTitle);
    platform::WriteMessage(messages::kBannerCredit);
    platform::WriteMessage(messages::kBannerDate);

    if (argc != 2) {
        Fail(messages::kBadCommandLine);
    }

    platform::NativeString fileName;
    if (!SucceedsWithinMemory([&] { fileName = argv[1]; })) {
        Fail(messages::kSetupFailed);
    }

    CFileDigestCalculator calculator(fileName.c_str());
    if (!calculator.IsInitialized()) {
        Fail(messages::kSetupFailed);
    }

    platform::WriteMessage(messages::kCalculating, fileName);
    const bool showProgress = platform::CanShowProgress();
    CProgressPacer pacer(CProgressPacer::Clock::now());
    while (calculator.ProcessNextChunk()) {
        if (showProgress) {
            ShowProgressIfDue(calculator, pacer);
        }
    }

    platform::NativeString digest;
    if (!calculator.IsDigestAvailable() || !SucceedsWithinMemory([&] { digest = calculator.GetDigest(); })) {
        Fail(messages::kCalculationFailed);
    }
    platform::WriteDigestLine(messages::kDigestLine, digest, fileName);

    // Status 0 promises that the digest line was written.
    if (!platform::FinishOutput()) {
        platform::WriteErrorNotice(messages::kOutputFailed);
        return Finish(1);
    }
    return Finish(0);
}
