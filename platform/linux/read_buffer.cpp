// The Linux read buffer's hint: huge pages.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

#include "platform/platform.h"

namespace platform {

// Served by huge pages, the buffer costs one fault where 4 KiB pages cost one
// per page; below a quarter of the buffer, clearing the huge page costs more
// than it saves (measured in docs/design.md, "The read buffer").
void AdviseReadBuffer(void* buffer, std::size_t size, std::int64_t fileSize)
{
    if (fileSize >= static_cast<std::int64_t>(size / 4)) {
        madvise(buffer, size, MADV_HUGEPAGE);
    }
}

}  // namespace platform
