// Unix standard output: names are written as the bytes they are, since that is
// the only form in which every name reaches the terminal unchanged.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"

namespace platform {
namespace {

constexpr std::size_t kOutputBufferSize = 4096;
bool g_flushEachMessage = false;

}  // namespace

void InitializeOutput()
{
    struct stat status {};
    g_flushEachMessage = fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
    std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize);
}

void WriteText(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void WriteNativeText(const NativeString& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void EndMessage()
{
    if (g_flushEachMessage) {
        std::fflush(stdout);
    }
}

bool FinishOutput()
{
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

void WriteErrorNotice(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace platform
