// The request's deadline: a timer of its own beside the watchdog's alarm.
//
// The watchdog owns SIGALRM and alarm(2), and CURRVIEW rearms it; the
// deadline counts from the start of the process on a timer that nothing
// else touches, on the monotonic clock, so that a change of the receiver's
// clock (set from the satellite's time signal) neither ends a request early
// nor lets one run for ever.
#include "deadline.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "request_limits.h"
#include "output.h"
#include "request.h"

// musl names the call with 32-bit times by what it takes on 32-bit CPUs.
#if !defined(SYS_timer_settime) && defined(SYS_timer_settime32)
#define SYS_timer_settime SYS_timer_settime32
#endif

namespace {

// The error texts, made before the timer is armed: the handler only writes.
// Room for "request took longer than N s" (any N in %g) in either form.
constexpr size_t MESSAGE_MAX = 64;
constexpr size_t TEXT_MAX = MESSAGE_MAX + 32;
char bare_text[TEXT_MAX];
char json_text[TEXT_MAX];
const char *volatile tail = bare_text;
volatile size_t tail_len = 0;

void deadline_expired(int) {
  out_fail_from_signal(tail, tail_len);
  _exit(1);
}

// Starts a timer on the monotonic clock that sends DEADLINE_SIGNAL to the
// process `ms` from now. The kernel's own calls, not the C library's
// timer_create: that one brings along the thread machinery of
// SIGEV_THREAD, which a static program then carries whole (65 KB, a
// thirtieth of the program's size budget). A pair of longs is the
// kernel's timespec of these calls on 32- and 64-bit CPUs alike (on 32-bit
// ones, the calls from before 64-bit times, which every kernel has; the
// deadline fits).
bool start_timer(long long ms) {
  sigevent ev = {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = DEADLINE_SIGNAL;
  int timer;
  if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &ev, &timer) != 0) return false;
  struct {
    long sec, nsec;
  } interval[2] = {{0, 0}, {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
  return syscall(SYS_timer_settime, timer, 0, interval, nullptr) == 0;
}

}  // namespace

void arm_request_deadline() {
  char msg[MESSAGE_MAX];
  snprintf(msg, sizeof msg, "request took longer than %g s",
           static_cast<double>(limits.request_ms) / 1000);
  snprintf(bare_text, sizeof bare_text, "ERROR: %s\n\n", msg);
  snprintf(json_text, sizeof json_text, "],\"error\":\"%s\"}\n", msg);
  tail_len = strlen(bare_text);

  // Neither alarm may interrupt the other's handler: both write the end
  // of the response.
  struct sigaction sa = {};
  sa.sa_handler = deadline_expired;
  sa.sa_mask = alarm_set();
  sigaction(DEADLINE_SIGNAL, &sa, nullptr);
  if (!start_timer(limits.request_ms))
    fail_requestf("could not arm the request's deadline: %s", strerror(errno));
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, DEADLINE_SIGNAL);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void deadline_closes_json() {
  tail = json_text;
  tail_len = strlen(json_text);
}
