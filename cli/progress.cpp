#include "cli/progress.h"

#include <charconv>
#include <cmath>

namespace {

constexpr std::string_view kSeparator = "  ";
// 2^64, the first double that does not convert to a std::uint64_t.
constexpr double kUint64Limit = 18446744073709551616.0;

// A text in a fixed array; what does not fit is cut off, which no form of the
// line comes near.
class CPiece {
public:
    void Append(std::string_view text)
    {
        for (const char c : text) {
            if (m_length < sizeof m_text) {
                m_text[m_length++] = c;
            }
        }
    }

    void AppendNumber(std::uint64_t value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        Append({digits, static_cast<std::size_t>(result.ptr - digits)});
    }

    // `value` with one decimal, e.g. 612.4. Text, not printf, so that no
    // locale can change the point.
    void AppendOneDecimal(double value)
    {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
        Append({digits, static_cast<std::size_t>(result.ptr - digits)});
    }

    void AppendPiece(const CPiece& piece) { Append(piece.GetText()); }

    std::string_view GetText() const { return {m_text, m_length}; }

private:
    char m_text[CProgressLine::kRoom];
    std::size_t m_length = 0;
};

// Bytes in binary units: "512 B", "1.0 KiB", "612.4 MiB". A value that would
// show as 1024.0 of one unit shows as 1.0 of the next.
void AppendBytes(CPiece& piece, double bytes)
{
    static constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    while (bytes >= 1023.95 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    if (unit == 0) {
        piece.AppendNumber(static_cast<std::uint64_t>(std::lround(bytes)));
    } else {
        piece.AppendOneDecimal(bytes);
    }
    piece.Append(" ");
    piece.Append(kUnits[unit]);
}

// "0:03 left", "12:34 left", "1:02:03 left".
void AppendTimeLeft(CPiece& piece, std::uint64_t seconds)
{
    const std::uint64_t hours = seconds / 3600;
    const std::uint64_t minutes = seconds / 60 % 60;
    if (hours != 0) {
        piece.AppendNumber(hours);
        piece.Append(":");
        piece.Append(minutes < 10 ? "0" : "");
    }
    piece.AppendNumber(minutes);
    piece.Append(seconds % 60 < 10 ? ":0" : ":");
    piece.AppendNumber(seconds % 60);
    piece.Append(" left");
}

}  // namespace

CProgressLine::CProgressLine(std::uint64_t bytesDone, std::int64_t fileSize, std::chrono::nanoseconds elapsed,
                             std::size_t columns)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const bool sizeKnown = fileSize > 0 && bytesDone <= static_cast<std::uint64_t>(fileSize);

    CPiece bytes;
    AppendBytes(bytes, static_cast<double>(bytesDone));
    if (sizeKnown) {
        bytes.Append(" of ");
        AppendBytes(bytes, static_cast<double>(fileSize));
    }

    CPiece rate;
    if (seconds > 0) {
        AppendBytes(rate, static_cast<double>(bytesDone) / seconds);
        rate.Append("/s");
    }

    CPiece percentage;
    CPiece timeLeft;
    if (sizeKnown) {
        // Rounded down, so that 100.0% means all of it.
        const auto tenths =
            static_cast<std::uint64_t>(static_cast<double>(bytesDone) * 1000 / static_cast<double>(fileSize));
        percentage.AppendNumber(tenths / 10);
        percentage.Append(".");
        percentage.AppendNumber(tenths % 10);
        percentage.Append("%");
        if (seconds > 0 && bytesDone != 0) {
            // At the average rate so far; rounded up, so that it reaches 0:00
            // only at the end.
            // A time past what 64 bits count (a byte read of exabytes) is
            // no estimate, and no integer would hold it: none is shown.
            const double remaining = static_cast<double>(fileSize - static_cast<std::int64_t>(bytesDone));
            const double left = std::ceil(remaining * seconds / static_cast<double>(bytesDone));
            if (left < kUint64Limit) {
                AppendTimeLeft(timeLeft, static_cast<std::uint64_t>(left));
            }
        }
    }

    // Every form, longest first; each is its fields that are known, in order.
    const CPiece* const forms[][4] = {
        {&percentage, &bytes, &rate, &timeLeft},
        {&percentage, &rate, &timeLeft},
        {&percentage, &timeLeft},
        {&percentage},
    };
    const CPiece* const unknownSizeForms[][4] = {
        {&bytes, &rate},
        {&bytes},
    };
    const auto choose = [&](const auto& candidates) {
        for (const auto& form : candidates) {
            CPiece line;
            for (const CPiece* field : form) {
                if (field != nullptr && !field->GetText().empty()) {
                    line.Append(line.GetText().empty() ? "" : kSeparator);
                    line.AppendPiece(*field);
                }
            }
            if (line.GetText().size() < columns) {
                m_length = line.GetText().size();
                line.GetText().copy(m_text, m_length);
                return;
            }
        }
    };
    if (sizeKnown) {
        choose(forms);
    } else {
        choose(unknownSizeForms);
    }
}

bool CProgressPacer::TakeTurn(Clock::time_point now)
{
    if (now < m_nextDraw) {
        return false;
    }
    m_nextDraw = now + kRedrawInterval;
    return true;
}
