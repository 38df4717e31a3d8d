// An inotify watch on an open file, for what a lease can't show.
#pragma once

namespace platform {

class CWatch {
public:
    // Watches the file open as `fd`. Ask IsWatching() whether one could be had.
    explicit CWatch(int fd);
    ~CWatch();

    CWatch(const CWatch&) = delete;
    CWatch& operator=(const CWatch&) = delete;

    bool IsWatching() const { return m_watch >= 0; }

    // Whether anything was written to the file, or a writer closed it, since
    // the watch began; true too when the kernel can't tell.
    bool HasSeenWriter() const;

private:
    int m_watch = -1;
};

}  // namespace platform
