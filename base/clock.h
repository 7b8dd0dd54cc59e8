// Milliseconds on the monotonic clock (which no change of the receiver's
// time of day moves): every deadline of a request is a point on it.
// clock_gettime is async-signal-safe, so the alarms' handlers may call it.
#pragma once

#include <ctime>

inline long long monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
