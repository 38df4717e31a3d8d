// The progress line's text in every form, and when it is due.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "cli/progress.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int64_t>::max();  // 8 EiB less a byte
constexpr std::int64_t kSize2To62Plus1 = (std::int64_t{1} << 62) + 1;

std::string Line(std::uint64_t done, std::int64_t size, std::chrono::nanoseconds elapsed, std::size_t columns = 200)
{
    return std::string(CProgressLine(done, size, elapsed, columns).GetText());
}

TEST(ProgressLine, KnownSizeShowsPercentageBytesRateAndTimeLeft)
{
    struct Case {
        std::uint64_t done;
        std::int64_t size;
        std::chrono::nanoseconds elapsed;
        const char* text;
    };
    const Case cases[] = {
        {512 * kMiB, 2 * kGiB, seconds(1), "25.0%  512.0 MiB of 2.0 GiB  512.0 MiB/s  0:03 left"},
        // The percentage is rounded down, the time left up: neither claims
        // the end before it comes.
        {2 * kGiB - 1, 2 * kGiB, seconds(10), "99.9%  2.0 GiB of 2.0 GiB  204.8 MiB/s  0:01 left"},
        {2 * kGiB, 2 * kGiB, seconds(10), "100.0%  2.0 GiB of 2.0 GiB  204.8 MiB/s  0:00 left"},
        {3 * kGiB / 7, 3 * kGiB, milliseconds(1400), "14.2%  438.9 MiB of 3.0 GiB  313.5 MiB/s  0:09 left"},
        // Nothing read yet: no rate to tell the time left from.
        {0, 50 * kGiB, seconds(1), "0.0%  0 B of 50.0 GiB  0 B/s"},
        // A byte of 8 EiB in 4 s: 3.7e19 s left, past what 64 bits count,
        // so no time left. Of 2^62 + 1 bytes, 3 * 2^62 s are within them.
        {1, kLargestSize, seconds(4), "0.0%  1 B of 8.0 EiB  0 B/s"},
        {1, kSize2To62Plus1, seconds(3), "0.0%  1 B of 4.0 EiB  0 B/s  3843071682022823:15:12 left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Line(c.done, c.size, c.elapsed), c.text);
    }
}

TEST(ProgressLine, TimeLeftInMinutesThenHours)
{
    // Half done, so the time left is the time so far.
    struct Case {
        std::chrono::nanoseconds elapsed;
        const char* timeLeft;
    };
    const Case cases[] = {
        {milliseconds(1200), "0:02 left"}, {seconds(59), "0:59 left"},        {seconds(61), "1:01 left"},
        {seconds(600), "10:00 left"},      {seconds(3599), "59:59 left"},     {seconds(3600), "1:00:00 left"},
        {seconds(3723), "1:02:03 left"},   {seconds(360000), "100:00:00 left"},
    };
    for (const Case& c : cases) {
        const std::string line = Line(kGiB, 2 * kGiB, c.elapsed);
        EXPECT_TRUE(line.ends_with(std::string("  ") + c.timeLeft)) << line;
    }
}

TEST(ProgressLine, UnknownSizeShowsBytesAndRateInBinaryUnits)
{
    // After one second the rate is the byte count per second.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {kMiB - 1, "1.0 MiB"},  // not 1024.0 KiB
        {100 * kMiB + 100 * 1024, "100.1 MiB"},
        {kGiB + kGiB / 10 * 2, "1.2 GiB"},
        {5 * kGiB * 1024, "5.0 TiB"},
        {std::uint64_t{3} << 60, "3.0 EiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Line(c.bytes, 0, seconds(1)), std::string(c.text) + "  " + c.text + "/s");
    }
    // A size already passed is no size: /sys files report more or less
    // than they hold.
    EXPECT_EQ(Line(5 * kMiB, 4096, seconds(2)), "5.0 MiB  2.5 MiB/s");
}

TEST(ProgressLine, NarrowTerminalsGetShorterFormsNeverTheLastColumn)
{
    const std::string forms[] = {
        "25.0%  512.0 MiB of 2.0 GiB  512.0 MiB/s  0:03 left",
        "25.0%  512.0 MiB/s  0:03 left",
        "25.0%  0:03 left",
        "25.0%",
        "",
    };
    for (std::size_t form = 0; form + 1 < std::size(forms); ++form) {
        // A form fits when a column is left free after it.
        const std::size_t fits = forms[form].size() + 1;
        EXPECT_EQ(Line(512 * kMiB, 2 * kGiB, seconds(1), fits), forms[form]);
        EXPECT_EQ(Line(512 * kMiB, 2 * kGiB, seconds(1), fits - 1), forms[form + 1]);
    }

    EXPECT_EQ(Line(5 * kMiB, 0, seconds(2), 19), "5.0 MiB  2.5 MiB/s");
    EXPECT_EQ(Line(5 * kMiB, 0, seconds(2), 18), "5.0 MiB");
    EXPECT_EQ(Line(5 * kMiB, 0, seconds(2), 7), "");
    EXPECT_EQ(Line(5 * kMiB, 0, seconds(2), 0), "");
}

TEST(ProgressPacer, QuietForOneSecondThenAtMostTenTimesASecond)
{
    using Clock = CProgressPacer::Clock;
    const Clock::time_point start{seconds(1000)};
    CProgressPacer pacer(start);
    EXPECT_FALSE(pacer.TakeTurn(start));
    EXPECT_FALSE(pacer.TakeTurn(start + milliseconds(999)));
    EXPECT_TRUE(pacer.TakeTurn(start + seconds(1)));
    EXPECT_FALSE(pacer.TakeTurn(start + milliseconds(1001)));
    EXPECT_FALSE(pacer.TakeTurn(start + milliseconds(1099)));
    EXPECT_TRUE(pacer.TakeTurn(start + milliseconds(1100)));
    // After a long chunk (a slow pipe) the next one draws at once, and the
    // interval counts from then.
    EXPECT_TRUE(pacer.TakeTurn(start + milliseconds(5000)));
    EXPECT_FALSE(pacer.TakeTurn(start + milliseconds(5099)));
    EXPECT_TRUE(pacer.TakeTurn(start + milliseconds(5100)));
    EXPECT_EQ(pacer.GetElapsed(start + milliseconds(5100)), milliseconds(5100));
}

}  // namespace
