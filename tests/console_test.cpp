// The output policy every platform shares (platform/console.cpp) over the
// recording fake back end: what each call writes, where, and what it erases
// first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/fake_console.h"
#include "tests/native_text.h"

namespace {

using Writes = std::vector<std::string>;

constexpr platform::CMessage<0> kBanner = "Banner\n";
constexpr platform::CMessage<1> kCalculating = "Calculating %s ...\n";
constexpr platform::CMessage<2> kDigestLine = "\n%s  %s\n";
constexpr platform::CMessage<0> kNotice = "write error\n";
constexpr platform::CMessage<0> kPrompt = "Press a key";

const platform::NativeString kName = PLATFORM_TEXT("a\tb");
const platform::NativeString kDigest = PLATFORM_TEXT("0cc175b9c0f1b6a831c399e269772661");

// Where standard output and standard error go when a case starts, and what
// the terminal's row shows then.
enum class EStart {
    kToFile,       // standard output a file or pipe, standard error no terminal
    kToConsole,    // standard output a console, standard error no terminal
    kOnTerminal,   // standard error a terminal, nothing shown on its row
    kLineShown,    // and the progress line "12.5%" (5 columns) shown there
    kInBackground, // the line shown, then the program put in the background
};

// The policy keeps what the row shows for the whole run, so whatever an
// earlier case left there is erased before the case's own start is made.
void Start(EStart start)
{
    fake::CConsole& console = fake::ResetConsole();
    console.errorIsTerminal = true;
    platform::InitializeOutput();
    platform::ShowProgress({});

    console = fake::CConsole{};
    console.outputIsConsole = start == EStart::kToConsole;
    console.errorIsTerminal = start != EStart::kToFile && start != EStart::kToConsole;
    platform::InitializeOutput();
    if (start == EStart::kLineShown || start == EStart::kInBackground) {
        platform::ShowProgress("12.5%");
    }
    console.inForeground = start != EStart::kInBackground;
    console.writes.clear();
}

TEST(Console, WhatEachCallWritesWhereAndWhatItErasesFirst)
{
    struct Case {
        const char* what;
        EStart start;
        std::function<void()> calls;
        Writes written;
    };
    const Case cases[] = {
        {"a message", EStart::kToFile, [] { platform::WriteMessage(kBanner); }, {"out:Banner\n"}},
        {"a name in its placeholder",
         EStart::kToFile,
         [] { platform::WriteMessage(kCalculating, kName); },
         {"out:Calculating ", "out:{a\tb}", "out: ...\n"}},
        {"a name on a console, in the console's form",
         EStart::kToConsole,
         [] { platform::WriteMessage(kCalculating, kName); },
         {"out:Calculating ", "out:{a\tb @console}", "out: ...\n"}},
        {"the digest line: the name's mark right before the digest",
         EStart::kToFile,
         [] { platform::WriteDigestLine(kDigestLine, kDigest, kName); },
         {"out:\n", "out:mark(a\tb)", "out:{0cc175b9c0f1b6a831c399e269772661 @line}", "out:  ", "out:{a\tb @line}",
          "out:\n"}},
        {"the digest line on a console",
         EStart::kToConsole,
         [] { platform::WriteDigestLine(kDigestLine, kDigest, kName); },
         {"out:\n", "out:mark(a\tb)", "out:{0cc175b9c0f1b6a831c399e269772661 @console @line}", "out:  ",
          "out:{a\tb @console @line}", "out:\n"}},
        {"a notice, on standard error", EStart::kToFile, [] { platform::WriteErrorNotice(kNotice); },
         {"err:write error\n"}},
        {"a message over the progress line erases it first",
         EStart::kLineShown,
         [] { platform::WriteMessage(kCalculating, kName); },
         {"row:'' over 5", "out:Calculating ", "out:{a\tb}", "out: ...\n"}},
        {"the digest line over the progress line erases it first",
         EStart::kLineShown,
         [] { platform::WriteDigestLine(kDigestLine, kDigest, kName); },
         {"row:'' over 5", "out:\n", "out:mark(a\tb)", "out:{0cc175b9c0f1b6a831c399e269772661 @line}", "out:  ",
          "out:{a\tb @line}", "out:\n"}},
        {"a notice over the progress line erases it first",
         EStart::kLineShown,
         [] { platform::WriteErrorNotice(kNotice); },
         {"row:'' over 5", "err:write error\n"}},
        {"once erased, the next message erases nothing",
         EStart::kLineShown,
         [] {
             platform::WriteMessage(kBanner);
             platform::WriteMessage(kBanner);
         },
         {"row:'' over 5", "out:Banner\n", "out:Banner\n"}},
        {"the first progress line", EStart::kOnTerminal, [] { platform::ShowProgress("1.0%"); },
         {"row:'1.0%' over 0"}},
        {"a progress line in place of the one shown", EStart::kLineShown, [] { platform::ShowProgress("13.5%"); },
         {"row:'13.5%' over 5"}},
        {"an empty progress line erases the one shown", EStart::kLineShown, [] { platform::ShowProgress({}); },
         {"row:'' over 5"}},
        {"an empty progress line with none shown writes nothing", EStart::kOnTerminal,
         [] { platform::ShowProgress({}); }, {}},
        {"no progress line where standard error is no terminal", EStart::kToFile,
         [] { platform::ShowProgress("1.0%"); }, {}},
        {"in the background the line is forgotten: a message erases nothing",
         EStart::kInBackground,
         [] {
             platform::ShowProgress("13.5%");
             platform::WriteMessage(kBanner);
         },
         {"out:Banner\n"}},
        {"back in the foreground the line starts anew",
         EStart::kInBackground,
         [] {
             platform::ShowProgress("13.5%");
             fake::Console().inForeground = true;
             platform::ShowProgress("14.0%");
         },
         {"row:'14.0%' over 0"}},
        {"the window kept open shows its prompt", EStart::kToConsole,
         [] { platform::KeepWindowToBeRead(kPrompt); }, {"hold:Press a key"}},
    };
    for (const Case& c : cases) {
        Start(c.start);
        c.calls();
        EXPECT_EQ(fake::Console().writes, c.written) << c.what;
    }
}

TEST(Console, ProgressOnlyOnATerminalOfTheWidthItTells)
{
    struct Case {
        bool errorIsTerminal;
        std::size_t columns;
        bool canShow;
        std::size_t progressColumns;
    };
    // A terminal that tells no width is taken to have the usual one.
    const Case cases[] = {{true, 132, true, 132}, {true, 0, true, 80}, {false, 0, false, 80}};
    for (const Case& c : cases) {
        fake::CConsole& console = fake::ResetConsole();
        console.errorIsTerminal = c.errorIsTerminal;
        console.errorColumns = c.columns;
        platform::InitializeOutput();
        EXPECT_EQ(platform::CanShowProgress(), c.canShow) << c.columns;
        EXPECT_EQ(platform::GetProgressColumns(), c.progressColumns) << c.columns;
    }
}

}  // namespace
