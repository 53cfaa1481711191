/*
 * Saves the thread's cancel state and later restores it, so objects can nest.
 */
#include "thread_cancel.h"

#include <pthread.h>

CancellationHeldOff::CancellationHeldOff()
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
}

CancellationHeldOff::~CancellationHeldOff()
{
    pthread_setcancelstate(previous, nullptr);
}
