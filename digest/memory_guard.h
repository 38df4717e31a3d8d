// The standard string types report exhaustion only by throwing std::bad_alloc.
// This is the one place the program catches it: right where a string is built,
// so that lack of memory becomes a failed step with a message, never a crash.
#pragma once

#include <new>

template <typename Step>
bool SucceedsWithinMemory(Step&& step) noexcept
{
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
