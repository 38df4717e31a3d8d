#include "platform/command_line.h"

namespace platform {
namespace {

// "/?" is Windows' own form.
constexpr std::string_view kForms[] = {"-h", "--help", "/?"};

}  // namespace

const std::span<const std::string_view> kHelpRequests = kForms;

}  // namespace platform
