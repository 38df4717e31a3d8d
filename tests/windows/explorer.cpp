// Test helper, built as explorer.exe: starts the program its command line
// names, with the rest of that line, as Explorer starts a program: a child
// with the console and the standard handles it has. The program knows
// Explorer only by the parent's file name. Ends with the program's status.
#include <windows.h>

int wmain()
{
    // The command line after this program's own name, quoted or not.
    wchar_t* rest = GetCommandLineW();
    const wchar_t end = *rest == L'"' ? L'"' : L' ';
    for (++rest; *rest != L'\0' && *rest != end; ++rest) {
    }
    if (*rest == L'"') {
        ++rest;
    }
    while (*rest == L' ') {
        ++rest;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, rest, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 120;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 121;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
