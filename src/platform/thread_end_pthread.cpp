#include "thread_end.h"

#include <pthread.h>

#include <memory>

namespace {

struct Ending
{
    void (*call)(void *argument);
    void *argument;
};

void run_ending(void *value)
{
    const std::unique_ptr<Ending> ending(static_cast<Ending *>(value));
    ending->call(ending->argument);
}

// Null when the key could not be made (the process has used up its keys).
const pthread_key_t *ending_key()
{
    static const std::unique_ptr<pthread_key_t> key = [] {
        auto created = std::make_unique<pthread_key_t>();
        return pthread_key_create(created.get(), &run_ending) == 0 ? std::move(created) : nullptr;
    }();
    return key.get();
}

} // namespace

bool call_when_thread_ends(void (*ending)(void *argument), void *argument)
{
    const pthread_key_t *key = ending_key();
    if (!key || pthread_getspecific(*key))
        return false;
    auto next = std::make_unique<Ending>(Ending{ending, argument});
    if (pthread_setspecific(*key, next.get()) != 0)
        return false;
    static_cast<void>(next.release()); // the key owns it now; run_ending frees it
    return true;
}
