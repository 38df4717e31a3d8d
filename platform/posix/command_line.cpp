#include "platform/command_line.h"

namespace platform {
namespace {

constexpr std::string_view kHelpRequests[] = {"-h", "--help"};

}  // namespace

std::span<const std::string_view> GetHelpRequests()
{
    return kHelpRequests;
}

}  // namespace platform
