// The output policy every platform shares; the back end (output_backend.h)
// turns text into bytes, tells what kind of file a stream is, and draws on the
// terminal of standard error.
#include "platform/output.h"

#include <cstdio>
#include <initializer_list>

#include "platform/output_backend.h"

namespace platform {
namespace {

constexpr std::size_t kOutputBufferSize = 4096;
// A terminal that tells no width (a pseudo-terminal nobody sized) is taken
// to have the usual one.
constexpr std::size_t kAssumedColumns = 80;
// A character device gets each message as soon as it is complete, and text
// from outside in the form it can show.
bool g_onCharacterDevice = false;
bool g_progressPossible = false;
// The length of the progress text on the terminal that is ours to erase; 0
// when there is none. A background job writes nothing and forgets the line
// (the back end returns 0): once the program is put there, the row is the
// shell's, and erasing it later would wipe what the user typed since. Put in
// the foreground again it starts a new line.
std::size_t g_progressShown = 0;

void RedrawProgress(std::string_view line)
{
    g_progressShown = output::RedrawErrorTerminalRow(line, g_progressShown);
}

void EraseProgress()
{
    if (g_progressShown != 0) {
        RedrawProgress({});
    }
}

// `arguments` has one entry for each "%s" of `format`, as CMessage ensures.
void Write(std::string_view format, std::initializer_list<const NativeString*> arguments, bool digestLine)
{
    const output::CTextPlace place{g_onCharacterDevice, digestLine};
    const auto* argument = arguments.begin();
    std::size_t start = 0;
    for (std::size_t at = format.find("%s"); at != std::string_view::npos; at = format.find("%s", start)) {
        output::PutText(format.substr(start, at - start), stdout);
        output::PutNativeText(**argument++, place, stdout);
        start = at + 2;
    }
    output::PutText(format.substr(start), stdout);
    if (g_onCharacterDevice) {
        std::fflush(stdout);
    }
}

}  // namespace

void InitializeOutput()
{
    output::Prepare();
    g_onCharacterDevice = output::IsCharacterDevice(stdout);
    g_progressPossible = output::IsErrorTerminal();
    g_progressShown = 0;
    std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize);
}

void WriteMessage(CMessage<0> message)
{
    EraseProgress();
    Write(message.GetText(), {}, false);
}

void WriteMessage(CMessage<1> message, const NativeString& argument)
{
    EraseProgress();
    Write(message.GetText(), {&argument}, false);
}

void WriteDigestLine(CMessage<2> message, const NativeString& digest, const NativeString& name)
{
    EraseProgress();
    const std::string_view format = message.GetText();
    // The mark, where the name needs one, goes right before the digest.
    const std::size_t at = format.find("%s");
    output::PutText(format.substr(0, at), stdout);
    output::PutDigestLineMark(name, stdout);
    Write(format.substr(at), {&digest, &name}, true);
}

bool FinishOutput()
{
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return std::fclose(stdout) == 0 && written;
}

void WriteErrorNotice(CMessage<0> text)
{
    EraseProgress();
    output::PutText(text.GetText(), stderr);
    std::fflush(stderr);
}

void KeepWindowToBeRead(CMessage<0> prompt)
{
    output::HoldOwnWindow(prompt.GetText());
}

bool CanShowProgress()
{
    return g_progressPossible;
}

std::size_t GetProgressColumns()
{
    const std::size_t columns = output::GetErrorTerminalColumns();
    return columns != 0 ? columns : kAssumedColumns;
}

void ShowProgress(std::string_view line)
{
    if (!g_progressPossible) {
        return;
    }
    if (line.empty()) {
        EraseProgress();
    } else {
        RedrawProgress(line);
    }
}

}  // namespace platform
