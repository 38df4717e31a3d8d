// What the command line means on each platform beyond the file's name.
#pragma once

#include <span>
#include <string_view>

namespace platform {

// What a user types to learn how the program is run, in the platform's
// forms: a table of the back end's (posix/command_line.cpp,
// windows/command_line.cpp), and nothing else. A file of such a name is
// still hashed: only a request that opens nothing gets the usage line.
extern const std::span<const std::string_view> kHelpRequests;

}  // namespace platform
