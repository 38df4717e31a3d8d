#include "cli/driver.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "cli/messages.h"
#include "cli/progress.h"
#include "digest/file_digest_calculator.h"
#include "digest/memory_guard.h"
#include "platform/command_line.h"
#include "platform/output.h"

namespace {

bool AsksForHelp(const platform::NativeString& argument)
{
    const std::span<const std::string_view> requests = platform::kHelpRequests;
    return std::any_of(requests.begin(), requests.end(), [&](std::string_view request) {
        return std::equal(argument.begin(), argument.end(), request.begin(), request.end());
    });
}

// An error ends the run: its message, status 1.
int Fail(platform::CMessage<0> message)
{
    platform::WriteMessage(message);
    return 1;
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

int Run(int argc, const platform::NativeChar* const* argv)
{
    platform::WriteMessage(messages::kBannerTitle);
    platform::WriteMessage(messages::kBannerCredit);
    platform::WriteMessage(messages::kBannerDate);

    if (argc != 2) {
        return Fail(messages::kBadCommandLine);
    }

    platform::NativeString fileName;
    if (!SucceedsWithinMemory([&] { fileName = argv[1]; })) {
        return Fail(messages::kSetupFailed);
    }

    CFileDigestCalculator calculator(fileName.c_str());
    if (!calculator.IsInitialized()) {
        return Fail(AsksForHelp(fileName) ? messages::kBadCommandLine : messages::kSetupFailed);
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
    const bool digestTaken =
        calculator.IsDigestAvailable() && SucceedsWithinMemory([&] { digest = calculator.GetDigest(); });
    // The file is let go (its lease on Linux, its share mode on Windows) as
    // soon as its digest is known: a write may wait as long as the reader of
    // a full pipe or a paused console likes, and meanwhile nobody should be
    // kept from writing or deleting the file.
    calculator.Close();
    if (!digestTaken) {
        return Fail(messages::kCalculationFailed);
    }
    platform::WriteDigestLine(messages::kDigestLine, digest, fileName);
    return 0;
}

}  // namespace

// A window opened for the run stays to be read only once the run is over.
// Status 0 promises that the digest line is stored: standard output is
// closed after everything is written, on every path, and a write that failed,
// also one a file system reports only at the close (NFS, SMB, FUSE), ends
// the run in status 1 with the notice.
int RunSumbrix(int argc, const platform::NativeChar* const* argv)
{
    platform::InitializeOutput();
    int status = Run(argc, argv);
    platform::KeepWindowToBeRead(messages::kKeyToClose);
    if (!platform::FinishOutput()) {
        platform::WriteErrorNotice(messages::kOutputFailed);
        status = 1;
    }
    return status;
}
