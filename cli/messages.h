// Every message the program writes, on standard output and in the one
// notice on standard error; the progress line's words are made in
// cli/progress.cpp. "%s" stands for a file name or the digest, which is
// always inserted as data, never read as a format; each message's type says
// how many it has, checked when it is compiled.
#pragma once

#include "platform/output.h"

namespace messages {

using platform::CMessage;

inline constexpr CMessage<0> kBannerTitle = "\n*** Sumbrix Calculator ***\n\n";
inline constexpr CMessage<0> kBannerCredit = "by the Sumbrix developers <sumbrix@example.org>\n";
inline constexpr CMessage<0> kBannerDate = "(2008, September 27th)\n\n";
inline constexpr CMessage<0> kBadCommandLine = ">>> Bad command line; usage: Sumbrix <filename>\n";
inline constexpr CMessage<0> kSetupFailed = ">>> Error in MD5 initialization.\n";
inline constexpr CMessage<1> kCalculating = "\nCalculating MD5 of file %s ...\n";
inline constexpr CMessage<0> kCalculationFailed = ">>> Error occurred during MD5 calculation.\n";
inline constexpr CMessage<2> kDigestLine = "\n%s  %s\n";

// On the console only, at the end of a run started from Explorer, whose
// window would close before it could be read.
inline constexpr CMessage<0> kKeyToClose = "\nPress any key to close this window.";

// Standard error, used only when standard output could not be written.
inline constexpr CMessage<0> kOutputFailed = "Sumbrix: write error on standard output\n";

}  // namespace messages
