// Names that the system compares without regard to ASCII case, on every
// platform: a locale's codeset, a Windows program's file name.
#pragma once

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace platform {

// Whether `text` is `lowerCase`, its ASCII letters in either case.
template <typename Char>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<Char> text,
                                       std::type_identity_t<std::basic_string_view<Char>> lowerCase)
{
    return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(), [](Char c, Char lower) {
        return (c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - 'A' + 'a') : c) == lower;
    });
}

}  // namespace platform
