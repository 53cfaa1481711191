#pragma once

// Calls `ending(argument)` on the calling thread as it ends (returns, or is
// cancelled), once; a later call on the same thread replaces the earlier.
// Returns false when the thread library offers no such hook.
//
// Not a C++ thread_local object with a destructor: with MinGW's GCC 12
// runtime those corrupt the heap as the thread ends. Like thread_cancel.h,
// the implementation follows libmosquitto's thread library:
// thread_end_pthread.cpp (a key destructor, winpthreads included), or
// thread_end_none.cpp.
bool call_when_thread_ends(void (*ending)(void *argument), void *argument);
