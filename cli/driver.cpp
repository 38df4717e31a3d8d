#include "cli/driver.h"

#include <cstdlib>
#include <initializer_list>

#include "cli/messages.h"
#include "digest/file_digest_calculator.h"
#include "digest/memory_guard.h"
#include "platform/console.h"

namespace {

// Writes one message, putting the arguments in place of its "%s" in turn.
void Print(std::string_view format, std::initializer_list<const platform::NativeString*> arguments = {})
{
    const auto* argument = arguments.begin();
    std::size_t start = 0;
    for (std::size_t at = format.find("%s"); at != std::string_view::npos; at = format.find("%s", start)) {
        platform::WriteText(format.substr(start, at - start));
        platform::WriteNativeText(**argument++);
        start = at + 2;
    }
    platform::WriteText(format.substr(start));
    platform::EndMessage();
}

// Errors end the run at once: the process exit flushes standard output, and
// the system takes back whatever the calculator still holds.
[[noreturn]] void Fail(std::string_view message)
{
    Print(message);
    std::exit(1);
}

}  // namespace

int RunSumbrix(int argc, const platform::NativeChar* const* argv)
{
    platform::InitializeOutput();
    Print(messages::kBannerTitle);
    Print(messages::kBannerCredit);
    Print(messages::kBannerDate);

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

    Print(messages::kCalculating, {&fileName});
    while (calculator.ProcessNextChunk()) {
    }

    platform::NativeString digest;
    if (!calculator.IsDigestAvailable() || !SucceedsWithinMemory([&] { digest = calculator.GetDigest(); })) {
        Fail(messages::kCalculationFailed);
    }
    Print(messages::kDigestLine, {&digest, &fileName});

    // Status 0 promises that the digest line was written.
    if (!platform::FinishOutput()) {
        platform::WriteErrorNotice(messages::kOutputFailed);
        return 1;
    }
    return 0;
}
