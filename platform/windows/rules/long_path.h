// Which path a Windows name is opened by. Windows refuses a path of MAX_PATH
// characters or more unless it is in the extended-length form (\\?\), which
// it takes as it is: no '/' turned into '\', no "." or ".." resolved, no
// relative name. So a long name is opened by its full path (as
// GetFullPathNameW gives it, all of that done) in that form, and every other
// name exactly as given. Pure logic, built and unit-tested on every platform.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMaxPath = 260;

// What CreateFileW is given: the name itself, or `prefix` then `rest`.
struct CPathToOpen {
    bool asGiven;
    std::wstring_view prefix;
    std::wstring_view rest;
};

// For `name`, whose full path is `fullPath`: a full path of kMaxPath
// characters or more becomes \\?\ and the full path, or, for a network path
// (\\server\share\...), \\?\UNC\ and the path after its leading "\\". A name
// already in a device form (\\?\ or \\.\), and any shorter one, is opened as
// given.
CPathToOpen PathToOpen(std::wstring_view name, std::wstring_view fullPath);

// Whether `fullPath`, in either form (\\?\ or not), names Sysnative in
// `windowsDirectory` (%windir%) or something in it, in any ASCII case and
// with '/' or '\' between the parts: the alias through which a 32-bit
// program reaches System32, which exists only while the file system
// redirector is on.
bool IsUnderSysnative(std::wstring_view fullPath, std::wstring_view windowsDirectory);

}  // namespace platform
