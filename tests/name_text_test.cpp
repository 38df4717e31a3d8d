// What a Linux name becomes where it is written: bytes in, text out.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/name_text.h"

namespace {

using platform::output::CharsetOfLocale;
using platform::output::CShownName;
using platform::output::CTextPlace;
using platform::output::ECharset;

std::string Shown(std::string_view name, CTextPlace place, ECharset charset)
{
    std::string text;
    CShownName shown(name, place, charset);
    for (std::string_view piece; shown.Next(piece);) {
        text += piece;
    }
    return text;
}

constexpr CTextPlace kDeviceMessage{true, false};
constexpr CTextPlace kDeviceDigestLine{true, true};
constexpr ECharset kCharsets[] = {ECharset::kUtf8, ECharset::kEightBit, ECharset::kAscii};

TEST(NameText, OnACharacterDeviceEachControlOfTheLocaleIsShownAsAQuestionMark)
{
    struct Case {
        const char* name;
        // Shown in a message, by charset: UTF-8, one byte a character, C.
        const char* utf8;
        const char* eightBit;
        const char* ascii;
    };
    const Case cases[] = {
        {"notes.txt", "notes.txt", "notes.txt", "notes.txt"},
        // C0 and DEL, in every locale.
        {"tab\there\x1b[31m", "tab?here?[31m", "tab?here?[31m", "tab?here?[31m"},
        {"\x01" "del\x7f", "?del?", "?del?", "?del?"},
        // CSI in UTF-8 (0xC2 0x9B): one '?' in UTF-8; there the lone C2 is
        // a character of its own (Â), and the C locale knows neither byte.
        {"c1\xc2\x9b" "31m", "c1?31m", "c1\xc2?31m", "c1??31m"},
        // Lone C1 bytes: CSI to a terminal in 8-bit mode; UTF-8 as before.
        {"\x9b" "1G0cc1\x9bK", "\x9b" "1G0cc1\x9bK", "?1G0cc1?K", "?1G0cc1?K"},
        // The edges of the C1 range, in either form.
        {"\x7e\x80\x9f\xa0\xff", "\x7e\x80\x9f\xa0\xff", "~??\xa0\xff", "~????"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0", "\xc2?\xc2?\xc2\xa0", "??????"},
        {"end\xc2", "end\xc2", "end\xc2", "end?"},
        // Printable text of each encoding; the C locale shows ASCII only,
        // each other byte as '?', as ls does there. U+00DF (C3 9F) holds a
        // byte of the C1 range.
        {"lat\xe9n", "lat\xe9n", "lat\xe9n", "lat?n"},
        {"gr\xc3\xbc\xc3\x9f" "e \xce\xbb.txt", "gr\xc3\xbc\xc3\x9f" "e \xce\xbb.txt",
         "gr\xc3\xbc\xc3?e \xce\xbb.txt", "gr????e ??.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(c.name, kDeviceMessage, ECharset::kUtf8), c.utf8) << c.name;
        EXPECT_EQ(Shown(c.name, kDeviceMessage, ECharset::kEightBit), c.eightBit) << c.name;
        EXPECT_EQ(Shown(c.name, kDeviceMessage, ECharset::kAscii), c.ascii) << c.name;
    }
}

TEST(NameText, DigestLineEscapesAsMd5sumThenShowsControlsOnACharacterDevice)
{
    struct Case {
        const char* name;
        const char* escaped;   // to a file or a pipe, in any locale
        const char* onDevice;  // to a character device in a locale of one byte a character
    };
    const Case cases[] = {
        {"notes.txt", "notes.txt", "notes.txt"},
        {"back\\slash", "back\\\\slash", "back\\\\slash"},
        {"line\nfeed", "line\\nfeed", "line\\nfeed"},
        {"x\r0cc175b9c0f1b6a831c399e269772661  x", "x\\r0cc175b9c0f1b6a831c399e269772661  x",
         "x\\r0cc175b9c0f1b6a831c399e269772661  x"},
        // Only those three are escaped; the rest of a name keeps its bytes.
        {"a\\b\tc\x9b\xff", "a\\\\b\tc\x9b\xff", "a\\\\b?c?\xff"},
        {"tab\there\x9b", "tab\there\x9b", "tab?here?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(c.name, kDeviceDigestLine, ECharset::kEightBit), c.onDevice) << c.name;
        for (const ECharset charset : kCharsets) {
            EXPECT_EQ(Shown(c.name, {false, true}, charset), c.escaped) << c.name;
            // A message to a file or a pipe gets the name's own bytes.
            EXPECT_EQ(Shown(c.name, {false, false}, charset), c.name) << c.name;
        }
    }
    // In a message a line feed is a control like any other.
    EXPECT_EQ(Shown("line\nfeed\\", kDeviceMessage, ECharset::kUtf8), "line?feed\\");
    EXPECT_EQ(Shown("", kDeviceDigestLine, ECharset::kAscii), "");
}

TEST(NameText, CharsetIsThatOfTheFirstLocaleVariableSet)
{
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        ECharset charset;
    };
    const Case cases[] = {
        // None set, or set empty: the C locale.
        {nullptr, nullptr, nullptr, ECharset::kAscii},
        {"", "", "", ECharset::kAscii},
        {"C", nullptr, nullptr, ECharset::kAscii},
        {nullptr, nullptr, "POSIX", ECharset::kAscii},
        // The codeset names UTF-8, in any case, with or without the hyphen.
        {"C.UTF-8", nullptr, nullptr, ECharset::kUtf8},
        {nullptr, "en_US.utf8", nullptr, ECharset::kUtf8},
        {nullptr, nullptr, "de_DE.Utf-8", ECharset::kUtf8},
        {"sr_RS.UTF-8@latin", nullptr, nullptr, ECharset::kUtf8},
        // Any other codeset, or none (de_DE is ISO 8859-1).
        {"en_US.ISO-8859-1", nullptr, nullptr, ECharset::kEightBit},
        {"ru_RU.KOI8-R", nullptr, nullptr, ECharset::kEightBit},
        {"de_DE", nullptr, nullptr, ECharset::kEightBit},
        {"de_DE@euro", nullptr, nullptr, ECharset::kEightBit},
        {"en_US.UTF-16", nullptr, nullptr, ECharset::kEightBit},
        {"en_US.UTF-8x", nullptr, nullptr, ECharset::kEightBit},
        // A codeset alone, as macOS sets LC_CTYPE.
        {nullptr, "UTF-8", nullptr, ECharset::kUtf8},
        // LC_ALL first, then LC_CTYPE, then LANG; empty is unset.
        {"C", "C.UTF-8", "C.UTF-8", ECharset::kAscii},
        {"en_US.UTF-8", "C", "C", ECharset::kUtf8},
        {"", "C.UTF-8", "C", ECharset::kUtf8},
        {nullptr, "C", "en_US.UTF-8", ECharset::kAscii},
        {nullptr, "", "en_US.UTF-8", ECharset::kUtf8},
        {"", nullptr, "de_DE", ECharset::kEightBit},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharsetOfLocale(c.lcAll, c.lcCtype, c.lang), c.charset)
            << (c.lcAll ? c.lcAll : "(unset)") << " " << (c.lcCtype ? c.lcCtype : "(unset)") << " "
            << (c.lang ? c.lang : "(unset)");
    }
}

}  // namespace
