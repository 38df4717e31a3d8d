#include "platform/windows/rules/explorer_window.h"

#include "platform/ascii_case.h"

namespace platform::output {
namespace {

constexpr std::wstring_view kExplorer = L"explorer.exe";

// Windows file names compare without regard to case; the name is ASCII.
bool IsExplorer(std::wstring_view program)
{
    const std::size_t separator = program.find_last_of(L"\\/");
    const std::wstring_view file = separator == std::wstring_view::npos ? program : program.substr(separator + 1);
    return EqualsIgnoringAsciiCase(file, kExplorer);
}

}  // namespace

bool KeepsWindowAfterLastLine(const CStartFacts& facts)
{
    return facts.inputIsConsole && facts.outputIsConsole && IsExplorer(facts.parentProgram);
}

}  // namespace platform::output
