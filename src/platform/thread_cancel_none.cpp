#include "thread_cancel.h"

// A thread library without cancellation: nothing to hold off.
CancellationHeldOff::CancellationHeldOff() = default;

CancellationHeldOff::~CancellationHeldOff() = default;
