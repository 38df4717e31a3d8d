// The Windows console. The streams are switched to binary so that the C
// runtime translates nothing; this file writes each line ending as CR LF. A
// name goes to a file or a pipe in UTF-8, which checksum tools read, and to a
// console through the console's wide-character API, which shows it in any
// code page (wide_text.h). The progress row is drawn with the console API,
// which every Windows console has, rather than escape sequences, which need
// the console's mode changed and put back; a console control handler blanks
// it on Ctrl+C (OnControlEvent).
#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>

#include "platform/output_backend.h"
#include "platform/windows/rules/explorer_window.h"
#include "platform/windows/rules/wide_text.h"

namespace platform::output {
namespace {

// The progress row, as the last redraw left it. Windows runs a console
// control handler on a thread of its own, the one place where the program
// has a second thread: the lock keeps the handler from blanking the row
// while a redraw draws on it, and every redraw from drawing once the handler
// has blanked it.
SRWLOCK g_rowLock = SRWLOCK_INIT;
// Guarded by g_rowLock.
bool g_rowShown = false;
SHORT g_row = 0;

class CRowLock {
public:
    CRowLock() { AcquireSRWLockExclusive(&g_rowLock); }
    ~CRowLock() { ReleaseSRWLockExclusive(&g_rowLock); }

    CRowLock(const CRowLock&) = delete;
    CRowLock& operator=(const CRowLock&) = delete;
};

// Blanks the whole row and leaves the cursor at its start. Called with
// g_rowLock held.
void BlankRow(HANDLE console, SHORT row, SHORT width)
{
    DWORD done = 0;
    FillConsoleOutputCharacterA(console, ' ', static_cast<DWORD>(width), COORD{0, row}, &done);
    SetConsoleCursorPosition(console, COORD{0, row});
}

// Ends the process at once with the status Windows gives a console program
// ended by Ctrl+C. The main thread may be anywhere meanwhile, even asleep in
// a write to a full pipe with the C runtime's lock on standard output held:
// ExitProcess would end it there and then run the runtime's exit flush, which
// waits for that lock or that pipe, for good. TerminateProcess runs no code
// of the process, so what the output buffer still holds is lost, as when a
// signal ends the Linux program. Called on the process itself, it does not
// return.
void EndAsOnControlC()
{
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
}

// Windows calls this on a thread of its own. On Ctrl+C and Ctrl+Break the
// program blanks the progress row, if one shows, and ends with the status of
// a console program ended by Ctrl+C; when the console is closed, or the user
// logs off or the system shuts down, it ends without drawing, as the console
// may already be going and is not to be written then; any other event is
// left to the next handler. The one lock taken is the row's, which the main
// thread holds only across the console calls of a redraw, calls the blanking
// would wait for anyway. It is never let go: the process ends holding it, so
// no redraw follows the blanking.
BOOL WINAPI OnControlEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        AcquireSRWLockExclusive(&g_rowLock);
        const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (g_rowShown && GetConsoleScreenBufferInfo(console, &info)) {
            BlankRow(console, g_row, info.dwSize.X);
        }
        EndAsOnControlC();
        return TRUE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        EndAsOnControlC();
        return TRUE;
    default:
        return FALSE;
    }
}

void PutByte(char byte, std::FILE* stream)
{
    if (byte == '\n') {
        std::fputc('\r', stream);
    }
    std::fputc(byte, stream);
}

HANDLE HandleOf(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// A console, not merely a character device (NUL, a serial port).
bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// What the stream holds goes out first, so the text stays in order. A
// console that fails here fails the stream's next write too, which the end
// of the run reports.
void WriteToConsole(const NativeString& text, HANDLE console, std::FILE* stream)
{
    std::fflush(stream);
    wchar_t units[kPieceRoom];
    CWideCharacters characters(text);
    while (const std::size_t length = NextConsolePiece(characters, units)) {
        DWORD done = 0;
        WriteConsoleW(console, units, static_cast<DWORD>(length), &done, nullptr);
    }
}

// The process list's entry for process `id`, into `entry`.
bool FindProcess(HANDLE snapshot, DWORD id, PROCESSENTRY32W& entry)
{
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == id) {
            return true;
        }
    }
    return false;
}

// The program file of the parent process, held in `entry`; empty if the
// parent is not found (Wine lists none for a program started from Linux).
std::wstring_view FindParentProgram(PROCESSENTRY32W& entry)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return {};
    }
    const bool found = FindProcess(snapshot, GetCurrentProcessId(), entry) &&
                       FindProcess(snapshot, entry.th32ParentProcessID, entry);
    CloseHandle(snapshot);
    return found ? std::wstring_view(entry.szExeFile) : std::wstring_view();
}

bool IsModifierKey(WORD key)
{
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// Keys pressed during the run don't count; a modifier alone (Alt of
// Alt+Tab) neither. Ends too if the console can't be read.
void WaitForKey(HANDLE input)
{
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record{};
    DWORD count = 0;
    while (ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        if (record.EventType == KEY_EVENT && key.bKeyDown && !IsModifierKey(key.wVirtualKeyCode)) {
            return;
        }
    }
}

}  // namespace

// The control handler is in place from the start, so that every run ended
// by Ctrl+C ends with the same status, under Wine too, whose own handling
// gives 0.
void Prepare()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

bool IsCharacterDevice(std::FILE* stream)
{
    return GetFileType(HandleOf(stream)) == FILE_TYPE_CHAR;
}

void PutText(std::string_view text, std::FILE* stream)
{
    for (const char byte : text) {
        PutByte(byte, stream);
    }
}

// The backslash, the path separator, is written as it is, and a digest line
// needs no mark: Windows names hold neither LF nor CR.
void PutNativeText(const NativeString& text, CTextPlace place, std::FILE* stream)
{
    const HANDLE handle = HandleOf(stream);
    if (place.onCharacterDevice && IsConsole(handle)) {
        WriteToConsole(text, handle, stream);
        return;
    }
    char bytes[kPieceRoom];
    CWideCharacters characters(text);
    while (const std::size_t length = NextFilePiece(characters, bytes)) {
        std::fwrite(bytes, 1, length, stream);
    }
}

void PutDigestLineMark(const NativeString&, std::FILE*) {}

bool IsErrorTerminal()
{
    return IsConsole(GetStdHandle(STD_ERROR_HANDLE));
}

std::size_t GetErrorTerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    // The visible part of the row, which may be narrower than the buffer.
    const int visible = info.srWindow.Right - info.srWindow.Left + 1;
    return static_cast<std::size_t>(std::clamp<int>(visible, 0, info.dwSize.X));
}

// A console has no background jobs; the whole row is blanked after the text,
// whatever was on it. A console that can't be asked, or a row too narrow for
// the text now, skips the redraw.
std::size_t RedrawErrorTerminalRow(std::string_view text, std::size_t shownLength)
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    const CRowLock lock;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || text.size() >= static_cast<std::size_t>(info.dwSize.X)) {
        return shownLength;
    }
    const SHORT row = info.dwCursorPosition.Y;
    const SHORT end = static_cast<SHORT>(text.size());
    DWORD done = 0;
    SetConsoleCursorPosition(console, COORD{0, row});
    WriteConsoleA(console, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    // Blanks the rest of the row; the cursor stays after the text.
    FillConsoleOutputCharacterA(console, ' ', static_cast<DWORD>(info.dwSize.X - end), COORD{end, row}, &done);
    g_rowShown = !text.empty();
    g_row = row;
    return text.size();
}

// Listing every process costs more than the rest of a short run, so the
// parent is looked for only when both streams are the console.
void HoldOwnWindow(std::string_view prompt)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    CStartFacts facts{{}, IsConsole(input), IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))};
    PROCESSENTRY32W parent{};
    if (facts.inputIsConsole && facts.outputIsConsole) {
        facts.parentProgram = FindParentProgram(parent);
    }
    if (!KeepsWindowAfterLastLine(facts)) {
        return;
    }
    PutText(prompt, stdout);
    std::fflush(stdout);
    WaitForKey(input);
}

}  // namespace platform::output
