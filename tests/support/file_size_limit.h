#pragma once

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>

// Lets no file this process writes grow beyond `bytes` while it lives;
// writing past the limit fails with EFBIG instead of raising SIGXFSZ. Tests
// run as root, where a read-only folder would not stop a write.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes = 16)
    {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return active_; }

private:
    struct rlimit saved_ = {};
    void (*old_handler_)(int) = nullptr;
    bool active_ = false;
};
#endif
