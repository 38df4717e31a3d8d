// Test helper: holds a file open, as an editor or a logger would, until its
// standard input closes. `hold_open write NAME` opens it for writing, `hold_open
// delete NAME` for reading with the right to delete or rename it, `hold_open
// read NAME` for reading; either way others may still read and write it.
// Prints "ready" once the file is open, so the test knows when to go on.
#include <cstdio>
#include <cwchar>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        return 2;
    }
    DWORD access = GENERIC_READ;
    if (std::wcscmp(argv[1], L"write") == 0) {
        access = GENERIC_WRITE;
    } else if (std::wcscmp(argv[1], L"delete") == 0) {
        access = GENERIC_READ | DELETE;
    }
    HANDLE file = CreateFileW(argv[2], access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    // The test closes our standard input when it is done, and so does its end.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    DWORD count = 0;
    while (ReadFile(input, &byte, 1, &count, nullptr) && count != 0) {
    }
    CloseHandle(file);
    return 0;
}
