/*
 * Implements the platform::console functions over one global g_console: queries answer from its
 * fields, and output calls append a tagged text to its writes instead of reaching a stream. A test
 * sets the fields after ResetConsole, runs the code under it, then reads the writes in call order.
 * The state is shared without a lock, so calls must not run concurrently.
 */
#include "tests/fake_console.h"

#include "platform/console_backend.h"
#include "tests/native_text.h"

namespace fake {
namespace {

CConsole g_console;

void Record(std::string_view text, std::FILE* stream)
{
    if (text.empty()) {
        return;
    }
    const char* const where = stream == stdout ? "out:" : stream == stderr ? "err:" : "elsewhere:";
    g_console.writes.push_back(where + std::string(text));
}

}  // namespace

CConsole& ResetConsole()
{
    // Assigned in place, so references handed out earlier stay valid and see the cleared state.
    g_console = CConsole{};
    return g_console;
}

CConsole& Console() { return g_console; }

}  // namespace fake

namespace platform::console {

using fake::g_console;

void PrepareStreams() {}

bool IsCharacterDevice(std::FILE* stream)
{
    return stream == stdout && g_console.outputIsConsole;
}

void PutText(std::string_view text, std::FILE* stream)
{
    fake::Record(text, stream);
}

void PutNativeText(const NativeString& text, CTextPlace place, std::FILE* stream)
{
    // The braces make even an empty text a recorded write, "{}"; "a" with both flags set gives "{a
    // @console @line}".
    std::string written = "{";
    written += Narrow(text);
    written += place.onConsole ? " @console" : "";
    written += place.inDigestLine ? " @line" : "";
    written += "}";
    fake::Record(written, stream);
}

void PutDigestLineMark(const NativeString& name, std::FILE* stream)
{
    std::string written = "mark(";
    written += Narrow(name);
    written += ")";
    fake::Record(written, stream);
}

bool IsErrorTerminal()
{
    return g_console.errorIsTerminal;
}

std::size_t GetErrorTerminalColumns()
{
    return g_console.errorColumns;
}

std::size_t RedrawErrorTerminalRow(std::string_view text, std::size_t shownLength)
{
    if (!g_console.inForeground) {
        return 0;
    }
    g_console.writes.push_back("row:'" + std::string(text) + "' over " + std::to_string(shownLength));
    return text.size();
}

void HoldOwnWindow(std::string_view prompt)
{
    g_console.writes.push_back("hold:" + std::string(prompt));
}

}  // namespace platform::console
