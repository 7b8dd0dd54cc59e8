// The statement's deadline, kept by the engine's progress handler: the
// engine asks it every so many steps whether to go on, and the handler
// looks at the monotonic clock (and, now and then, whether the client is
// still there).
#include "db/statement_deadline.h"

#include <sqlite3.h>

#include "answer/output.h"
#include "base/clock.h"
#include "exit/connection.h"
#include "request_limits.h"
#include "system/deadline.h"

namespace {

long long statement_end = 0;  // statement_deadline_ms()
long long statement_ms = 0;   // each statement's time while `timed`
bool timed = false;           // between begin_ and end_statement_deadline
long long next_reader_check = 0;

// The progress handler: non-zero ends the statement with SQLITE_INTERRUPT,
// past its deadline or when the client has gone (there is no one left to
// answer, and the statement's locks must go).
int keep_going(void *) {
  const long long now = monotonic_ms();
  if (statement_end && now >= statement_end) return 1;
  if (now < next_reader_check) return 0;
  next_reader_check = now + limits.reader_check_ms;
  return out_reader_left();
}

void set_statement_end(long long end) {
  statement_end = end;
  arm_statement_backstop(end);
}

}  // namespace

void watch_statements() {
  sqlite3_progress_handler(db, limits.progress_steps, keep_going, nullptr);
}

void begin_statement_deadline(long long ms) {
  timed = true;
  statement_ms = ms;
  set_statement_end(monotonic_ms() + ms);
}

void end_statement_deadline() {
  timed = false;
  set_statement_end(0);
}

void next_statement_deadline() {
  if (timed) set_statement_end(monotonic_ms() + statement_ms);
}

long long statement_deadline_ms() { return statement_end; }
