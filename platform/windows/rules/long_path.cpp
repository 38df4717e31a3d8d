#include "platform/windows/rules/long_path.h"

#include <algorithm>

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

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A path's character as Windows compares it here: an ASCII letter in either
// case, any separator for any other.
wchar_t Folded(wchar_t c)
{
    if (c >= L'A' && c <= L'Z') {
        return static_cast<wchar_t>(c - L'A' + L'a');
    }
    return IsSeparator(c) ? L'\\' : c;
}

// Whether `path` is `parent` or in it.
bool IsPathIn(std::wstring_view path, std::wstring_view parent)
{
    return path.size() >= parent.size() &&
           std::equal(parent.begin(), parent.end(), path.begin(),
                      [](wchar_t a, wchar_t b) { return Folded(a) == Folded(b); }) &&
           (path.size() == parent.size() || IsSeparator(path[parent.size()]));
}

}  // namespace

bool IsUnderSysnative(std::wstring_view fullPath, std::wstring_view windowsDirectory)
{
    if (fullPath.starts_with(kExtendedPrefix)) {
        fullPath.remove_prefix(kExtendedPrefix.size());
    }
    while (!windowsDirectory.empty() && IsSeparator(windowsDirectory.back())) {
        windowsDirectory.remove_suffix(1);
    }
    if (windowsDirectory.empty() || !IsPathIn(fullPath, windowsDirectory) ||
        fullPath.size() == windowsDirectory.size()) {
        return false;
    }
    return IsPathIn(fullPath.substr(windowsDirectory.size() + 1), L"sysnative");
}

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
