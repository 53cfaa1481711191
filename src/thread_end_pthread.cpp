/*
 * Keeps one heap-allocated Ending per thread under a single pthread key, whose destructor calls
 * and frees it as the thread ends. A later registration swaps in a new Ending and frees the
 * previous one without calling it.
 */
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

pthread_key_t ending_key()
{
    static const pthread_key_t key = [] {
        pthread_key_t created{};
        pthread_key_create(&created, &run_ending);
        return created;
    }();
    return key;
}

} // namespace

bool call_when_thread_ends(void (*ending)(void *argument), void *argument)
{
    const pthread_key_t key = ending_key();
    auto next = std::make_unique<Ending>(Ending{ending, argument});
    Ending *const previous = static_cast<Ending *>(pthread_getspecific(key));
    // Until this succeeds `next` still owns the new Ending, and the earlier one stays registered.
    if (pthread_setspecific(key, next.get()) != 0)
        return false;
    static_cast<void>(next.release()); // the key owns it now; run_ending frees it
    const std::unique_ptr<Ending> replaced(previous);
    return true;
}
