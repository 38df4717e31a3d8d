// The progress line of a long run: what it says (CProgressLine) and when it is
// drawn (CProgressPacer). Both take the time as an argument, so that the
// driver reads the clock once per chunk and tests can pass any time they like.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The line for `bytesDone` bytes hashed in `elapsed`, of a file of `fileSize`
// bytes. With a known size: the percentage done, bytes done of the total, the
// rate and the time left:
//     42.3%  1.2 GiB of 2.9 GiB  612.4 MiB/s  0:03 left
// A size of 0 (what pipes, devices and /proc files report), or one already
// passed, is unknown: then only bytes done and the rate. The longest form that
// fits `columns` is chosen, leaving the last column free, since a terminal may
// wrap as soon as it is written; the shorter forms drop the bytes, then the
// rate, then the time left. Built in place, without allocating.
class CProgressLine {
public:
    CProgressLine(std::uint64_t bytesDone, std::int64_t fileSize, std::chrono::nanoseconds elapsed,
                  std::size_t columns);

    // Room for the longest form.
    static constexpr std::size_t kRoom = 96;

    // Empty when not even the shortest form fits.
    std::string_view GetText() const { return {m_text, m_length}; }

private:
    char m_text[kRoom];
    std::size_t m_length = 0;
};

class CProgressPacer {
public:
    using Clock = std::chrono::steady_clock;
    // A run that ends within the first second writes nothing; after that the
    // line is drawn at most ten times a second.
    static constexpr Clock::duration kQuietStart = std::chrono::seconds(1);
    static constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(100);

    explicit CProgressPacer(Clock::time_point start) : m_start(start), m_nextDraw(start + kQuietStart) {}

    // Whether the line is due at `now`; a yes counts as drawn.
    bool TakeTurn(Clock::time_point now);

    Clock::duration GetElapsed(Clock::time_point now) const { return now - m_start; }

private:
    Clock::time_point m_start;
    Clock::time_point m_nextDraw;
};
