// The output policy every platform shares (platform/output.cpp) over the
// recording fake back end: what each call writes, where, and what it erases
// first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/output.h"
#include "tests/fake_output_backend.h"
#include "tests/native_text.h"

namespace {

using Writes = std::vector<std::string>;

// The number in CMessage<N> matches the count of %s placeholders in the text: none here, one in
// kCalculating, two in kDigestLine. The write calls pass that many native strings after the
// message.
constexpr platform::CMessage<0> kBanner = "Banner\n";
constexpr platform::CMessage<1> kCalculating = "Calculating %s ...\n";
constexpr platform::CMessage<2> kDigestLine = "\n%s  %s\n";
constexpr platform::CMessage<0> kNotice = "write error\n";

// The tab is a control character, yet the recorded writes keep it as it is. The cases thus check
// which form of the name is asked for, by the marks after it, and not how a screen would show it.
const platform::NativeString kName = PLATFORM_TEXT("a\tb");
const platform::NativeString kDigest = PLATFORM_TEXT("0cc175b9c0f1b6a831c399e269772661");

// Where standard output and standard error go when a case starts, and what
// the terminal's row shows then.
enum class EStart {
    kToFile,       // standard output a file or pipe, standard error no terminal
    kToDevice,     // standard output a character device, standard error no terminal
    kOnTerminal,   // standard error a terminal, nothing shown on its row
    kLineShown,    // and the progress line "12.5%" (5 columns) shown there
    kInBackground, // the line shown, then the program put in the background
};

// Brings the back end and the output state to a known point before a case runs. The flags are set
// before InitializeOutput, so that it starts from the streams the case describes. InitializeOutput
// also forgets a progress line left by the case before.
void Start(EStart start)
{
    fake::CBackend& backend = fake::ResetBackend();
    backend.outputIsCharacterDevice = start == EStart::kToDevice;
    // True for the three remaining starts, kOnTerminal, kLineShown and kInBackground, as a
    // progress line needs a terminal.
    backend.errorIsTerminal = start != EStart::kToFile && start != EStart::kToDevice;
    platform::InitializeOutput();
    // Goes through the real call, so the output code itself remembers the 5 columns that later
    // appear as "over 5".
    if (start == EStart::kLineShown || start == EStart::kInBackground) {
        platform::ShowProgress("12.5%");
    }
    // Comes after ShowProgress, since a program already in the background would draw no line to
    // begin with.
    backend.inForeground = start != EStart::kInBackground;
    // Drops the row written while setting up, so a case's list holds only what its own calls
    // write.
    backend.writes.clear();
}

TEST(Output, WhatEachCallWritesWhereAndWhatItErasesFirst)
{
    // In `written`, "out:" is standard output, "err:" standard error, and "row:'text' over N" a
    // progress row replacing one N columns wide, 0 when none is shown. Braces hold a name or
    // digest put in a placeholder, with @device or @line after it when that form applies.
    struct Case {
        const char* what;
        EStart start;
        std::function<void()> calls;
        Writes written;
    };
    // A message is written in the pieces its placeholders cut it into: "\n%s  %s\n" gives the
    // newline, the digest, two spaces, the name and the last newline.
    const Case cases[] = {
        {"a message", EStart::kToFile, [] { platform::WriteMessage(kBanner); }, {"out:Banner\n"}},
        {"a name in its placeholder",
         EStart::kToFile,
         [] { platform::WriteMessage(kCalculating, kName); },
         {"out:Calculating ", "out:{a\tb}", "out: ...\n"}},
        {"a name on a character device, in the form it shows",
         EStart::kToDevice,
         [] { platform::WriteMessage(kCalculating, kName); },
         {"out:Calculating ", "out:{a\tb @device}", "out: ...\n"}},
        {"the digest line: the name's mark right before the digest",
         EStart::kToFile,
         [] { platform::WriteDigestLine(kDigestLine, kDigest, kName); },
         {"out:\n", "out:mark(a\tb)", "out:{0cc175b9c0f1b6a831c399e269772661 @line}", "out:  ", "out:{a\tb @line}",
          "out:\n"}},
        {"the digest line on a character device",
         EStart::kToDevice,
         [] { platform::WriteDigestLine(kDigestLine, kDigest, kName); },
         {"out:\n", "out:mark(a\tb)", "out:{0cc175b9c0f1b6a831c399e269772661 @device @line}", "out:  ",
          "out:{a\tb @device @line}", "out:\n"}},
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
             // Only one row entry is expected for the two calls, because erasing also resets the
             // remembered width to none.
             platform::WriteMessage(kBanner);
         },
         {"row:'' over 5", "out:Banner\n", "out:Banner\n"}},
        {"a new start forgets the line an earlier one showed",
         EStart::kLineShown,
         [] {
             // The back end is not reset here, so the missing erase can come only from
             // InitializeOutput clearing the remembered line.
             platform::InitializeOutput();
             platform::WriteMessage(kBanner);
         },
         {"out:Banner\n"}},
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
             // Writes nothing in the background, but drops the remembered 5 columns, which is why
             // the message after it has no row to erase.
             platform::ShowProgress("13.5%");
             platform::WriteMessage(kBanner);
         },
         {"out:Banner\n"}},
        {"back in the foreground the line starts anew",
         EStart::kInBackground,
         [] {
             platform::ShowProgress("13.5%");
             // Changed without a new InitializeOutput: the output code has to ask for the
             // foreground state at each call for the next line to appear.
             fake::Backend().inForeground = true;
             // Drawn "over 0", not "over 5", as the background call before it already forgot
             // "12.5%".
             platform::ShowProgress("14.0%");
         },
         {"row:'14.0%' over 0"}},
    };
    for (const Case& c : cases) {
        // The output state outlives a case, so each one needs its own Start before its calls.
        Start(c.start);
        c.calls();
        EXPECT_EQ(fake::Backend().writes, c.written) << c.what;
    }
}

TEST(Output, ProgressOnlyOnATerminalOfTheWidthItTells)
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
        fake::CBackend& backend = fake::ResetBackend();
        backend.errorIsTerminal = c.errorIsTerminal;
        backend.errorColumns = c.columns;
        // Must follow the two settings above, which describe the terminal it starts on.
        platform::InitializeOutput();
        EXPECT_EQ(platform::CanShowProgress(), c.canShow) << c.columns;
        // The width is told even where no progress can be shown: the last case has no terminal and
        // still expects 80.
        EXPECT_EQ(platform::GetProgressColumns(), c.progressColumns) << c.columns;
    }
}

}  // namespace
