// Installing and arming the request's alarms.
#include "system/alarms.h"

#include <sys/time.h>

#include "answer/output.h"
#include "request_limits.h"

void block_alarm() {
  const sigset_t alarms = alarm_set();
  sigprocmask(SIG_BLOCK, &alarms, nullptr);
}

void set_alarm_handler(int signal, void (*handler)(int)) {
  const sigset_t alarms = alarm_set();
  out_hold_back_while_writing(alarms);
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sa.sa_mask = alarms;
  sigaction(signal, &sa, nullptr);
}

void arm_watchdog(void (*expired)(int)) {
  set_alarm_handler(WATCHDOG_SIGNAL, expired);
  const sigset_t alarms = alarm_set();
  sigprocmask(SIG_UNBLOCK, &alarms, nullptr);
  // The interval timer that alarm(2) sets, to the millisecond; it sends
  // WATCHDOG_SIGNAL once.
  itimerval once = {};
  once.it_value.tv_sec = static_cast<time_t>(limits.watchdog_ms / 1000);
  once.it_value.tv_usec = static_cast<suseconds_t>(limits.watchdog_ms % 1000 * 1000);
  setitimer(ITIMER_REAL, &once, nullptr);
}
