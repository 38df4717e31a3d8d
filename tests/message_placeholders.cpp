// Compiled by two tests, as the build compiles its own code: a message with
// as many "%s" as its type says builds, one with a "%s" more does not.
#include "platform/output.h"

#if defined(SUMBRIX_ONE_PLACEHOLDER_TOO_MANY)
inline constexpr platform::CMessage<1> kMessage = "%s then %s\n";
#else
inline constexpr platform::CMessage<2> kMessage = "%s then %s\n";
#endif

int main()
{
    return static_cast<int>(kMessage.GetText().size());
}
