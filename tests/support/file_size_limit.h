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
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        small.rlim_cur = bytes;
        is_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return is_active; }

private:
    struct rlimit saved = {};
    void (*old_handler)(int) = nullptr;
    bool is_active = false;
};
#endif
