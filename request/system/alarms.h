// The request's two alarms: CURRVIEW's watchdog and the deadline of the
// whole request (deadline.h). Each ends the response from its signal's
// handler, so both are held back together wherever the response is being
// written or a child is being forked, and neither interrupts the other.
#pragma once

#include <csignal>

// The watchdog's signal, from the process's real-time interval timer,
// which CURRVIEW rearms.
constexpr int WATCHDOG_SIGNAL = SIGALRM;

// The deadline's signal, from a timer of its own on the monotonic clock
// that nothing else touches.
constexpr int DEADLINE_SIGNAL = SIGVTALRM;

// The set holding both alarms' signals, for the places that hold them back
// while they must not be interrupted by either.
inline sigset_t alarm_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, WATCHDOG_SIGNAL);
  sigaddset(&s, DEADLINE_SIGNAL);
  return s;
}

// Holds both alarms back for the rest of the process: the end of a
// request (normal or failed) must not be interleaved with their closing of
// the document.
void block_alarm();

// Makes `handler` the handler of `signal` (one of the alarms), with both
// alarms held back while it runs, and has the response hold both back
// while it writes (output.h): each handler writes the end of the response.
// Leaves the signal mask as it is.
void set_alarm_handler(int signal, void (*handler)(int));

// Arms the watchdog: `expired` becomes its handler, both alarms are let
// through, and the watchdog's signal comes limits.watchdog_ms from now.
// Arming it again starts the time afresh.
void arm_watchdog(void (*expired)(int));
