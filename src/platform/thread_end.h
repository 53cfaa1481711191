#pragma once

// Calls `ending(argument)` on the calling thread as it ends (returns, or is
// cancelled). Once per thread: returns false when the thread has its hook
// already, or the thread library offers none.
//
// Not a C++ thread_local object with a destructor: with MinGW's GCC 12
// runtime those corrupt the heap as the thread ends. Like thread_cancel.h,
// the implementation follows libmosquitto's thread library:
// thread_end_pthread.cpp (a key destructor, winpthreads included), or
// thread_end_none.cpp.
bool call_when_thread_ends(void (*ending)(void *argument), void *argument);
