#include "platform/command_line.h"

namespace platform {
namespace {

constexpr std::string_view kForms[] = {"-h", "--help"};

}  // namespace

const std::span<const std::string_view> kHelpRequests = kForms;

}  // namespace platform
