// Whether the console window stays after the last line until a key is
// pressed. Started from Explorer (a file dropped on the program, or the
// program opened), the program gets a console window of its own that closes
// the moment it ends, before anything can be read; from a command prompt,
// PowerShell, a script or `start`, the window belongs to the shell or closes
// as the caller asked, and a pipe or a redirection means a program reads the
// output. So it stays only when the parent is Explorer and standard input and
// output are both the console. Pure logic over what was found, built and
// unit-tested on every platform.
#pragma once

#include <string_view>

namespace platform::output {

struct CStartFacts {
    // The parent process's program file, as the process list names it
    // ("explorer.exe", or a full path); empty when the parent is not found.
    std::wstring_view parentProgram;
    bool inputIsConsole;
    bool outputIsConsole;
};

bool KeepsWindowAfterLastLine(const CStartFacts& facts);

}  // namespace platform::output
