// The Windows back end's pure rules, run on every platform: what a UTF-16
// name becomes in a file and on a console, which path a name is opened by,
// and when the console window stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/rules/long_path.h"
#include "platform/windows/rules/explorer_window.h"
#include "platform/windows/rules/wide_text.h"

namespace {

using platform::CPathToOpen;
using platform::IsUnderSysnative;
using platform::kMaxPath;
using platform::PathToOpen;
using platform::output::CWideCharacters;
using platform::output::KeepsWindowAfterLastLine;
using platform::output::kPieceLength;
using platform::output::kPieceRoom;
using platform::output::NextConsolePiece;
using platform::output::NextFilePiece;

// The units of a name, each given as its 16-bit value, as wchar_t is wider
// than that on Linux.
std::wstring Units(std::initializer_list<unsigned> values)
{
    std::wstring units;
    for (const unsigned value : values) {
        units += static_cast<wchar_t>(value);
    }
    return units;
}

// A name as the back end writes it to a file, and to a console, piece by
// piece, with the length of each piece.
struct CWritten {
    std::string file;
    std::wstring console;
    std::vector<std::size_t> filePieces;
    std::vector<std::size_t> consolePieces;
};

CWritten Written(const std::wstring& name)
{
    CWritten written;
    char bytes[kPieceRoom];
    CWideCharacters forFile(name);
    while (const std::size_t length = NextFilePiece(forFile, bytes)) {
        written.file.append(bytes, length);
        written.filePieces.push_back(length);
    }
    wchar_t units[kPieceRoom];
    CWideCharacters forConsole(name);
    while (const std::size_t length = NextConsolePiece(forConsole, units)) {
        written.console.append(units, length);
        written.consolePieces.push_back(length);
    }
    return written;
}

TEST(WideText, NamesGoToAFileInUtf8AndToAConsoleWithControlsShownAsQuestionMarks)
{
    struct Case {
        std::wstring name;
        std::string file;
        std::wstring console;
    };
    const std::wstring smile = Units({'s', 0xD83D, 0xDE42});
    const Case cases[] = {
        {L"plain.txt", "plain.txt", L"plain.txt"},
        {L"dir\\sub\\f.txt", "dir\\sub\\f.txt", L"dir\\sub\\f.txt"},
        {Units({'c', 'a', 'f', 0xE9}), "caf\xC3\xA9", Units({'c', 'a', 'f', 0xE9})},
        {Units({0x3BB, 0x3CC, 0x3B3, 0x3BF, 0x3C2}), "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",
         Units({0x3BB, 0x3CC, 0x3B3, 0x3BF, 0x3C2})},
        {Units({0x65E5, 0x672C, 0x8A9E}), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", Units({0x65E5, 0x672C, 0x8A9E})},
        // A surrogate pair is one character, four bytes, and stays a pair.
        {smile, "s\xF0\x9F\x99\x82", smile},
        // The edges of each length.
        {Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
         Units({'?', '?', 0x7FF, 0x800, 0xFFFF})},
        {Units({0xD800, 0xDC00, 0xDBFF, 0xDFFF}), "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         Units({0xD800, 0xDC00, 0xDBFF, 0xDFFF})},
        // A surrogate without its other half is U+FFFD, and the next unit is
        // read on its own.
        {Units({'a', 0xD83D}), "a\xEF\xBF\xBD", Units({'a', 0xFFFD})},
        {Units({0xDE42, 'b'}), "\xEF\xBF\xBD" "b", Units({0xFFFD, 'b'})},
        {Units({0xD83D, 0xD83D, 0xDE42}), "\xEF\xBF\xBD\xF0\x9F\x99\x82", Units({0xFFFD, 0xD83D, 0xDE42})},
        {Units({0xDE42, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD", Units({0xFFFD, 0xFFFD})},
        // Controls reach a file as they are; U+00A0 is no control.
        {Units({'t', 0x09, 0x1B, '[', 0x85, 0x9B, 0x9F, 0xA0}), "t\x09\x1B[\xC2\x85\xC2\x9B\xC2\x9F\xC2\xA0",
         Units({'t', '?', '?', '[', '?', '?', '?', 0xA0})},
    };
    for (const Case& c : cases) {
        const CWritten written = Written(c.name);
        EXPECT_EQ(written.file, c.file) << c.file;
        EXPECT_EQ(written.console, c.console) << c.file;
    }
}

// A long name goes in pieces of whole characters: a surrogate pair or a
// character of several bytes that reaches past a piece's length stays whole
// in that piece, and the next starts after it.
TEST(WideText, ALongNameIsWrittenInPiecesThatSplitNoCharacter)
{
    const std::wstring pair = Units({0xD83D, 0xDE42});
    const std::wstring eastern = Units({0x65E5, 0xE9, 0x65E5});
    std::wstring name(kPieceLength - 1, L'a');
    name.append(pair).append(Units({0x1B})).append(kPieceLength - 3, L'b').append(eastern).append(L"end");
    const CWritten written = Written(name);

    std::string file(kPieceLength - 1, 'a');
    file.append("\xF0\x9F\x99\x82\x1B").append(kPieceLength - 3, 'b').append("\xE6\x97\xA5\xC3\xA9\xE6\x97\xA5" "end");
    EXPECT_EQ(written.file, file);
    // The pair ends the first piece of bytes at 131; the next, from the
    // escape, ends with the first character of three bytes, at 129.
    EXPECT_EQ(written.filePieces, (std::vector<std::size_t>{kPieceLength + 3, kPieceLength + 1, 8}));

    std::wstring console(kPieceLength - 1, L'a');
    console.append(pair).append(L"?").append(kPieceLength - 3, L'b').append(eastern).append(L"end");
    EXPECT_EQ(written.console, console);
    EXPECT_EQ(written.consolePieces, (std::vector<std::size_t>{kPieceLength + 1, kPieceLength, 4}));
}

// A path of exactly `length` characters: `start`, then folders of 20.
std::wstring PathOfLength(std::wstring start, std::size_t length)
{
    while (start.size() + 21 < length) {
        start.append(20, L'd').push_back(L'\\');
    }
    return start.append(length - start.size(), L'f');
}

std::wstring Opened(std::wstring_view name, std::wstring_view fullPath)
{
    const CPathToOpen form = PathToOpen(name, fullPath);
    return form.asGiven ? std::wstring(name) : std::wstring(form.prefix) + std::wstring(form.rest);
}

TEST(LongPath, AFullPathOfMaxPathOrMoreIsOpenedInItsExtendedFormAnyOtherAsGiven)
{
    const std::wstring fits = PathOfLength(L"C:\\", kMaxPath - 1);
    const std::wstring atLimit = PathOfLength(L"C:\\", kMaxPath);
    const std::wstring deep = PathOfLength(L"C:\\work\\", 300);
    const std::wstring network = PathOfLength(L"\\\\server\\share\\", 300);
    const std::wstring deviceDeep = PathOfLength(L"\\\\.\\C:\\", 300);
    struct Case {
        std::wstring name;
        std::wstring fullPath;
        std::wstring opened;
    };
    const Case cases[] = {
        {L"notes.txt", L"C:\\work\\notes.txt", L"notes.txt"},
        {fits, fits, fits},
        {atLimit, atLimit, L"\\\\?\\" + atLimit},
        // A relative name, with '/' and "..", is opened by its full path,
        // in which Windows has resolved them; a long name with a short full
        // path as given.
        {L"a/../" + deep.substr(8), deep, L"\\\\?\\" + deep},
        {L"D:" + deep.substr(3), L"D:\\" + deep.substr(3), L"\\\\?\\D:\\" + deep.substr(3)},
        {L"x\\..\\..\\..\\" + deep.substr(3), L"C:\\x.txt", L"x\\..\\..\\..\\" + deep.substr(3)},
        {network, network, L"\\\\?\\UNC\\" + network.substr(2)},
        // Names in a device form, given so or in the forward-slash spelling.
        {L"\\\\?\\" + deep, L"\\\\?\\" + deep, L"\\\\?\\" + deep},
        {L"\\\\?\\UNC\\" + network.substr(2), L"\\\\?\\UNC\\" + network.substr(2), L"\\\\?\\UNC\\" + network.substr(2)},
        {deviceDeep, deviceDeep, deviceDeep},
        {L"//./C:/" + deviceDeep.substr(7), deviceDeep, L"//./C:/" + deviceDeep.substr(7)},
        // No full path to be had: the name as given, for CreateFileW to judge.
        {deep, L"", deep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Opened(c.name, c.fullPath), c.opened) << c.name.size() << " / " << c.fullPath.size();
    }
}

TEST(LongPath, OnlyAPathInTheWindowsDirectorysSysnativeKeepsTheRedirector)
{
    struct Case {
        const wchar_t* fullPath;
        const wchar_t* windowsDirectory;
        bool keeps;
    };
    const Case cases[] = {
        {L"C:\\Windows\\Sysnative\\kernel32.dll", L"C:\\Windows", true},
        {L"c:\\WINDOWS\\SYSNATIVE\\drivers\\etc\\hosts", L"C:\\Windows", true},
        {L"C:\\Windows\\Sysnative", L"C:\\Windows\\", true},
        {L"\\\\?\\C:\\Windows\\sysnative\\notepad.exe", L"C:\\Windows", true},
        {L"\\\\?\\C:/Windows/Sysnative/notepad.exe", L"C:\\Windows", true},
        {L"D:\\WinNT\\Sysnative\\kernel32.dll", L"D:\\WinNT", true},
        // System32, SysWOW64, a name that only starts so, another folder's
        // Sysnative, and another Windows directory.
        {L"C:\\Windows\\System32\\kernel32.dll", L"C:\\Windows", false},
        {L"C:\\Windows\\SysWOW64\\kernel32.dll", L"C:\\Windows", false},
        {L"C:\\Windows\\Sysnatives\\kernel32.dll", L"C:\\Windows", false},
        {L"C:\\WindowsOld\\Sysnative\\kernel32.dll", L"C:\\Windows", false},
        {L"C:\\Windows", L"C:\\Windows", false},
        {L"C:\\Users\\Sysnative\\kernel32.dll", L"C:\\Windows", false},
        {L"D:\\Windows\\Sysnative\\kernel32.dll", L"C:\\Windows", false},
        // No full path, or no Windows directory, to be had.
        {L"", L"C:\\Windows", false},
        {L"C:\\Windows\\Sysnative\\kernel32.dll", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUnderSysnative(c.fullPath, c.windowsDirectory), c.keeps) << c.fullPath;
    }
}

TEST(ExplorerWindow, StaysOnlyWhenExplorerStartedTheProgramOnAConsoleOfItsOwn)
{
    struct Case {
        const wchar_t* parent;
        bool inputIsConsole;
        bool outputIsConsole;
        bool stays;
    };
    const Case cases[] = {
        {L"explorer.exe", true, true, true},
        {L"EXPLORER.EXE", true, true, true},
        {L"C:\\Windows\\Explorer.exe", true, true, true},
        // Output or input redirected: a program reads it, or feeds it.
        {L"explorer.exe", true, false, false},
        {L"explorer.exe", false, true, false},
        {L"explorer.exe", false, false, false},
        // Shells, scripts and terminals keep their own window.
        {L"cmd.exe", true, true, false},
        {L"powershell.exe", true, true, false},
        {L"pwsh.exe", true, true, false},
        {L"OpenConsole.exe", true, true, false},
        {L"wscript.exe", true, true, false},
        // No parent found (Wine, or the parent gone), or only a like name.
        {L"", true, true, false},
        {L"explorer", true, true, false},
        {L"myexplorer.exe", true, true, false},
        {L"explorer.exe.bak", true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeepsWindowAfterLastLine({c.parent, c.inputIsConsole, c.outputIsConsole}), c.stays)
            << c.parent << " " << c.inputIsConsole << c.outputIsConsole;
    }
}

}  // namespace
