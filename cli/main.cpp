// Start-up: the platform hands over the arguments in its own path text, wide
// on Windows (built with -municode), bytes on Linux. This file and
// platform/platform.h are the only shared code that chooses a platform.
#include "cli/driver.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return RunSumbrix(argc, argv);
}
