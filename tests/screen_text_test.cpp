// What a screen may be shown of a name, the one rule both back ends apply.
#include <gtest/gtest.h>

#include "platform/screen_text.h"

namespace {

using platform::output::ShownOnScreen;

TEST(ScreenText, ControlsOfC0DelAndC1AreShownAsQuestionMarksAndNothingElse)
{
    struct Case {
        char32_t character;
        char32_t shown;
    };
    const Case cases[] = {
        {0x00, U'?'},  {0x09, U'?'},   {0x0A, U'?'},   {0x1B, U'?'},   {0x1F, U'?'},
        {0x20, 0x20},  {U'~', U'~'},   {0x7F, U'?'},   {0x80, U'?'},   {0x85, U'?'},
        {0x9B, U'?'},  {0x9F, U'?'},   {0xA0, 0xA0},   {0xE9, 0xE9},   {0xFF, 0xFF},
        {0x3BB, 0x3BB}, {0x65E5, 0x65E5}, {0xFFFD, 0xFFFD}, {0x1F642, 0x1F642}, {0x10FFFF, 0x10FFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownOnScreen(c.character), c.shown) << std::hex << static_cast<unsigned>(c.character);
    }
}

}  // namespace
