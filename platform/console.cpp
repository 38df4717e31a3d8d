// The output policy every platform shares; the back end (console_backend.h)
// turns text into bytes, tells what kind of file a stream is, and draws on the
// terminal of standard error.
#include "platform/console.h"

#include <cstdio>
#include <initializer_list>

#include "platform/console_backend.h"

namespace platform {
namespace {

constexpr std::size_t kOutputBufferSize = 4096;
// A terminal that tells no width (a pseudo-terminal nobody sized) is taken
// to have the usual one.
constexpr std::size_t kAssumedColumns = 80;
// A console gets each message as soon as it is complete, and text from
// outside in the form it can show.
bool g_onConsole = false;
bool g_progressPossible = false;
// The length of the progress text on the terminal; 0 when there is none.
std::size_t g_progressShown = 0;

// A background job writes nothing and forgets the line: once the program is
// put there, the row is the shell's, and erasing it later would wipe what the
// user typed since. Put in the foreground again it starts a new line.
void RedrawProgress(std::string_view line)
{
    g_progressShown = console::RedrawErrorTerminalRow(line, g_progressShown);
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
    const console::CTextPlace place{g_onConsole, digestLine};
    const auto* argument = arguments.begin();
    std::size_t start = 0;
    for (std::size_t at = format.find("%s"); at != std::string_view::npos; at = format.find("%s", start)) {
        console::PutText(format.substr(start, at - start), stdout);
        console::PutNativeText(**argument++, place, stdout);
        start = at + 2;
    }
    console::PutText(format.substr(start), stdout);
    if (g_onConsole) {
        std::fflush(stdout);
    }
}

}  // namespace

void InitializeOutput()
{
    console::PrepareStreams();
    g_onConsole = console::IsCharacterDevice(stdout);
    g_progressPossible = console::IsErrorTerminal();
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
    console::PutText(format.substr(0, at), stdout);
    console::PutDigestLineMark(name, stdout);
    Write(format.substr(at), {&digest, &name}, true);
}

bool FinishOutput()
{
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

void WriteErrorNotice(CMessage<0> text)
{
    EraseProgress();
    console::PutText(text.GetText(), stderr);
    std::fflush(stderr);
}

void KeepWindowToBeRead(CMessage<0> prompt)
{
    console::HoldOwnWindow(prompt.GetText());
}

bool CanShowProgress()
{
    return g_progressPossible;
}

std::size_t GetProgressColumns()
{
    const std::size_t columns = console::GetErrorTerminalColumns();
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
