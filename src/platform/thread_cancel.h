#pragma once

// libmosquitto ends its network thread by cancelling it (mosquitto_destroy,
// mosquitto_loop_stop with force). A cancel that lands in our code, inside a
// catch (...) or while Qt holds a lock, aborts the program; so the handlers
// run with cancellation held off. A pending cancel takes effect once the
// thread is back inside the library.
//
// The implementation follows the thread library libmosquitto runs on, not the
// operating system: thread_cancel_pthread.cpp for pthreads (MinGW's
// winpthreads cancels as POSIX does), thread_cancel_none.cpp where threads
// cannot be cancelled.
class CancellationHeldOff
{
public:
    CancellationHeldOff();
    ~CancellationHeldOff();
    CancellationHeldOff(const CancellationHeldOff &) = delete;
    CancellationHeldOff &operator=(const CancellationHeldOff &) = delete;

private:
    int previous = 0;
};
