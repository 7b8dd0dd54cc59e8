// The wait for locks: the engine's busy handler steps a few milliseconds
// at a time (varied, so that requests waiting together do not all try
// together), up to a total for the text, and never past the statement's
// deadline.
#include "db/busy_wait.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "base/clock.h"
#include "db/statement_deadline.h"
#include "exit/connection.h"
#include "request_limits.h"

namespace {

// The wait for locks of the running text, in microseconds waited so far.
long long busy_waited_us = 0;

// Varies the steps: xorshift, seeded per process.
uint32_t busy_jitter() {
  static uint32_t x = 0;
  if (x == 0)
    x = (static_cast<uint32_t>(getpid()) * 2654435761u ^
         static_cast<uint32_t>(monotonic_ms())) | 1;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// One step of the wait for a lock; false once the text has waited its
// total, or the statement's deadline has passed (`rc` then
// SQLITE_INTERRUPT). A timed statement waits no further than its deadline.
bool busy_step(int &rc) {
  const long long statement_end = statement_deadline_ms();
  if (statement_end && monotonic_ms() >= statement_end) {
    rc = SQLITE_INTERRUPT;
    return false;
  }
  if (busy_waited_us >= limits.busy_wait_ms * 1000) return false;
  const long long step = limits.busy_step_us;
  long long wait = step + busy_jitter() % step;
  if (statement_end) wait = std::clamp((statement_end - monotonic_ms()) * 1000, 0LL, wait);
  const timespec pause = {0, static_cast<long>(wait) * 1000};
  timespec from, to;
  clock_gettime(CLOCK_MONOTONIC, &from);
  nanosleep(&pause, nullptr);
  clock_gettime(CLOCK_MONOTONIC, &to);
  busy_waited_us += (to.tv_sec - from.tv_sec) * 1000000LL + (to.tv_nsec - from.tv_nsec) / 1000;
  return true;
}

// The engine's busy handler: it tries the lock again after every step that
// returns non-zero, inside the statement, so nothing runs twice.
int busy_handler(void *, int) {
  int rc = SQLITE_BUSY;
  return busy_step(rc) ? 1 : 0;
}

}  // namespace

void busy_wait_begin() {
  busy_waited_us = 0;
  sqlite3_busy_handler(db, busy_handler, nullptr);
}

void busy_wait_end() { sqlite3_busy_handler(db, nullptr, nullptr); }

bool busy_again(int &rc) { return busy_step(rc); }
