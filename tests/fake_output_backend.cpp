/*
 * Backs the platform::output calls with a single g_backend, which tests configure through the
 * reference from ResetBackend and read back afterwards. Text calls go through Record, which tags
 * the stream, while the terminal row is added to the list directly. As the calls share this one
 * object, a test that skips the reset sees flags and writes left over from earlier in the process.
 */
#include "tests/fake_output_backend.h"

#include "platform/output_backend.h"
#include "tests/native_text.h"

namespace fake {
namespace {

CBackend g_backend;

void Record(std::string_view text, std::FILE* stream)
{
    if (text.empty()) {
        return;
    }
    const char* const where = stream == stdout ? "out:" : stream == stderr ? "err:" : "elsewhere:";
    g_backend.writes.push_back(where + std::string(text));
}

}  // namespace

CBackend& ResetBackend()
{
    g_backend = CBackend{};
    return g_backend;
}

CBackend& Backend() { return g_backend; }

}  // namespace fake

namespace platform::output {

using fake::g_backend;

void Prepare() {}

bool IsCharacterDevice(std::FILE* stream)
{
    return stream == stdout && g_backend.outputIsCharacterDevice;
}

void PutText(std::string_view text, std::FILE* stream)
{
    fake::Record(text, stream);
}

void PutNativeText(const NativeString& text, CTextPlace place, std::FILE* stream)
{
    std::string written = "{";
    written += Narrow(text);
    written += place.onCharacterDevice ? " @device" : "";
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
    return g_backend.errorIsTerminal;
}

std::size_t GetErrorTerminalColumns()
{
    return g_backend.errorColumns;
}

std::size_t RedrawErrorTerminalRow(std::string_view text, std::size_t shownLength)
{
    // Returning before the push leaves no trace of a background draw. In the foreground, drawing
    // "12.5%" returns 5, the length a caller can pass as shownLength next time.
    if (!g_backend.inForeground) {
        return 0;
    }
    g_backend.writes.push_back("row:'" + std::string(text) + "' over " + std::to_string(shownLength));
    return text.size();
}

void HoldOwnWindow(std::string_view) {}

}  // namespace platform::output
