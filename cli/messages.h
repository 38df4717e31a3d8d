// Every text the program writes. "%s" stands for a file name or the digest,
// which is always inserted as data, never read as a format.
#pragma once

#include <string_view>

namespace messages {

inline constexpr std::string_view kBannerTitle = "\n*** Sumbrix Calculator ***\n\n";
inline constexpr std::string_view kBannerCredit = "by the Sumbrix developers <sumbrix@example.org>\n";
inline constexpr std::string_view kBannerDate = "(2008, September 27th)\n\n";
inline constexpr std::string_view kBadCommandLine = ">>> Bad command line; usage: Sumbrix <filename>\n";
inline constexpr std::string_view kSetupFailed = ">>> Error in MD5 initialization.\n";
inline constexpr std::string_view kCalculating = "\nCalculating MD5 of file %s ...\n";
inline constexpr std::string_view kCalculationFailed = ">>> Error occurred during MD5 calculation.\n";
inline constexpr std::string_view kDigestLine = "\n%s  %s\n";

// Standard error, used only when standard output could not be written.
inline constexpr std::string_view kOutputFailed = "Sumbrix: write error on standard output\n";

}  // namespace messages
