#include "thread_end.h"

// No pthreads: no hook at a thread's end.
bool call_when_thread_ends(void (*)(void *), void *)
{
    return false;
}
