// What the command line means on each platform beyond the file's name.
#pragma once

#include <span>
#include <string_view>

namespace platform {

// What a user types to learn how the program is run, in the platform's
// forms. A file of such a name is still hashed: only a request that opens
// nothing gets the usage line.
std::span<const std::string_view> GetHelpRequests();

}  // namespace platform
