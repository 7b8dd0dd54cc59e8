// The request's deadline: a timer of its own beside the watchdog's alarm.
//
// The watchdog owns SIGALRM and its timer, and CURRVIEW rearms it; the
// deadline counts from the start of the process on a timer that nothing
// else touches, on the monotonic clock, so that a change of the receiver's
// clock (set from the satellite's time signal) neither ends a request early
// nor lets one run for ever.
#include "system/deadline.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "request_limits.h"
#include "base/clock.h"
#include "system/alarms.h"
#include "answer/output.h"
#include "answer/response.h"

// musl names the call with 32-bit times by what it takes on 32-bit CPUs.
#if !defined(SYS_timer_settime) && defined(SYS_timer_settime32)
#define SYS_timer_settime SYS_timer_settime32
#endif

namespace {

// The error texts, made before the handler may need them: it only writes.
// Room for "request took longer than N s" and "statement took longer than
// N s" (any N in %g) in the response's form.
constexpr size_t MESSAGE_MAX = 64;
constexpr size_t TEXT_MAX = MESSAGE_MAX + 32;
struct Texts {
  char message[MESSAGE_MAX];
  char bare[TEXT_MAX];
  char in_document[TEXT_MAX];
};
Texts request_texts, statement_texts;
volatile bool document_form = false;

int timer = -1;
long long request_end = 0;  // ms of the monotonic clock
// While a statement's backstop is what the timer waits for.
volatile sig_atomic_t backstop_armed = 0;


void deadline_expired(int) {
  const Texts &t = backstop_armed && monotonic_ms() < request_end ? statement_texts : request_texts;
  const char *text = document_form ? t.in_document : t.bare;
  out_fail_from_signal(text, strlen(text));
  _exit(1);
}

void make_texts(Texts &t, const char *what, long long ms) {
  snprintf(t.message, sizeof t.message, "%s took longer than %g s", what,
           static_cast<double>(ms) / 1000);
  response_error_text(t.message, t.bare, sizeof t.bare);
}

// Sets the timer to go off at `at`, in ms of the monotonic clock.
bool set_timer(long long at) {
  struct {
    long sec, nsec;
  } when[2] = {{0, 0}, {static_cast<long>(at / 1000), static_cast<long>(at % 1000) * 1000000}};
  return syscall(SYS_timer_settime, timer, TIMER_ABSTIME, when, nullptr) == 0;
}

// Makes the timer on the monotonic clock that sends DEADLINE_SIGNAL to the
// process, and sets it to go off at `at`. The kernel's own calls, not the C
// library's timer_create: that one brings along the thread machinery of
// SIGEV_THREAD, which a static program then carries whole (65 KB, a
// thirtieth of the program's size budget). A pair of longs is the kernel's
// timespec of these calls on 32- and 64-bit CPUs alike (on 32-bit ones, the
// calls from before 64-bit times, which every kernel has; the monotonic
// clock's seconds since boot fit).
bool start_timer(long long at) {
  sigevent ev = {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = DEADLINE_SIGNAL;
  if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &ev, &timer) != 0) return false;
  return set_timer(at);
}

}  // namespace

bool arm_request_deadline() {
  make_texts(request_texts, "request", limits.request_ms);
  make_texts(statement_texts, "statement", limits.statement_ms);
  request_end = monotonic_ms() + limits.request_ms;
  out_set_end(request_end);

  set_alarm_handler(DEADLINE_SIGNAL, deadline_expired);
  if (!start_timer(request_end)) return false;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, DEADLINE_SIGNAL);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  return true;
}

void deadline_enters_document() {
  response_error_text(request_texts.message, request_texts.in_document, TEXT_MAX);
  response_error_text(statement_texts.message, statement_texts.in_document, TEXT_MAX);
  document_form = true;
}

void arm_statement_backstop(long long statement_end) {
  if (timer < 0) return;
  const long long at =
      statement_end ? std::min(statement_end + limits.backstop_ms, request_end) : 0;
  // The flag follows the timer: set only while it waits for this statement.
  if (!at) backstop_armed = 0;
  set_timer(at ? at : request_end);
  if (at) backstop_armed = 1;
}
