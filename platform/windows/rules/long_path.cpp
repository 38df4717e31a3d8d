#include "platform/windows/rules/long_path.h"

namespace platform {
namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kNetworkPrefix = L"\\\\";

// `//./` and `//?/` name devices too, and their full paths start with the
// backslash forms.
bool IsDevicePath(std::wstring_view path)
{
    return path.starts_with(kExtendedPrefix) || path.starts_with(kDevicePrefix);
}

}  // namespace

CPathToOpen PathToOpen(std::wstring_view name, std::wstring_view fullPath)
{
    if (fullPath.size() < kMaxPath || IsDevicePath(name) || IsDevicePath(fullPath)) {
        return {true, {}, {}};
    }
    if (fullPath.starts_with(kNetworkPrefix)) {
        return {false, kExtendedUncPrefix, fullPath.substr(kNetworkPrefix.size())};
    }
    return {false, kExtendedPrefix, fullPath};
}

}  // namespace platform
