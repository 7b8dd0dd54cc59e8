// Statement execution with busy retry.
//
// The text is executed statement by statement, as sqlite3_exec would. A
// lock another process holds is waited for in steps of a few milliseconds
// (the engine's busy handler), up to a total for the text; a busy statement
// the engine gives up on at once is tried again on its own. A statement
// that has already printed rows is not tried again: its rows would come out
// twice.
//
// A statement may have a deadline, busy retries included: the engine asks a
// progress handler every so many steps whether to go on, and the handler
// looks at the monotonic clock (and, now and then, whether the client is
// still there). A timer one second later (deadline.h) ends the request when
// the engine is stuck where it asks no handler: in one long call or in a
// prepare.
#include "db/sql.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "system/deadline.h"
#include "answer/element.h"
#include "answer/json.h"
#include "base/clock.h"
#include "base/require.h"
#include "answer/output.h"
#include "db/statement.h"
#include "error_texts.h"
#include "request.h"
#include "request_limits.h"
#include "answer/xml.h"

namespace {

// When the running statement must end, in milliseconds of the monotonic
// clock; 0 while none has a deadline (the program's own statements and the
// other commands are bounded by the request's deadline only).
long long statement_end = 0;
long long statement_ms = 0;  // each statement's time while `timed`
bool timed = false;          // between begin_ and end_statement_deadline
long long next_reader_check = 0;
void (*before_write)() = nullptr;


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

// Ends the request for a failed statement.
[[noreturn]] void fail_statement(int rc) {
  // Interrupted while it waited for the lock: the connection's own message
  // still names the lock.
  fail_requestf(error_text::COULD_NOT_EXECUTE_QUERY, rc,
                rc == SQLITE_INTERRUPT ? sqlite3_errstr(rc) : sqlite3_errmsg(db));
}

}  // namespace

void busy_wait_begin() {
  busy_waited_us = 0;
  sqlite3_busy_handler(db, busy_handler, nullptr);
}

void busy_wait_end() { sqlite3_busy_handler(db, nullptr, nullptr); }

bool busy_again(int &rc) { return busy_step(rc); }

void run_sql(const char *sql, bool print_rows) {
  int rc = SQLITE_OK;
  busy_wait_begin();
  const char *next = sql;
  // The first statement's deadline was started by begin_statement_deadline;
  // each later statement starts its own.
  const char *timed_from = sql;
  while (next && *next) {
    if (timed && timed_from != next) {
      timed_from = next;
      set_statement_end(monotonic_ms() + statement_ms);
    }
    Statement st;
    const char *tail = nullptr;
    rc = st.prepare(next, &tail);
    if (rc == SQLITE_BUSY && busy_again(rc)) continue;
    if (rc != SQLITE_OK) break;
    if (!st.empty() && before_write && !sqlite3_stmt_readonly(st.get())) before_write();
    // No statement (white space or a comment only) has nothing to step.
    if (!st.empty() &&
        (rc = stream_rows(st, Busy::retry, print_rows ? print_sql_row : nullptr)) != SQLITE_DONE)
      break;
    rc = SQLITE_OK;
    next = tail;
  }
  busy_wait_end();
  if (rc != SQLITE_OK) fail_statement(rc);
}

void print_sql_row(sqlite3_stmt *st, bool first) {
  const int ncol = sqlite3_column_count(st);
  // A format whose element keeps one value per name (a JSON object), where
  // XML repeats an element: the names are made distinct once per statement.
  static std::vector<std::string> distinct_names;
  const bool distinct = element_names_distinct();
  if (distinct && first) {
    std::vector<std::string> lowered(static_cast<size_t>(ncol));
    for (int k = 0; k < ncol; k++) lowered[k] = lowercase_name(sqlite3_column_name(st, k));
    json_distinct_names(lowered, distinct_names);
  }
  begin_element("row");
  for (int k = 0; k < ncol; k++)
    field_sql(distinct ? std::string_view(distinct_names[k]) : lowercase_name(sqlite3_column_name(st, k)),
              st, k);
  // A value that the engine could not turn into text for lack of memory
  // reads as NULL: the row must not go out with it. (The step set the code
  // to SQLITE_ROW; only a column's conversion changes it.)
  if (sqlite3_errcode(db) == SQLITE_NOMEM) fail_request("out of memory");
  end_element();
}

sqlite3_int64 pragma_value(const char *schema, const char *name) {
  REQUIRE(name[0] && strspn(name, "abcdefghijklmnopqrstuvwxyz_") == strlen(name));
  const std::string sql = sql_printf("PRAGMA \"%w\".%s", schema, name);
  int rc;
  sqlite3_int64 value = 0;
  busy_wait_begin();
  for (;;) {
    Statement st;
    rc = st.prepare(sql.c_str());
    if (rc == SQLITE_OK) rc = st.step(Busy::wait, false);
    if (rc == SQLITE_ROW) value = sqlite3_column_int64(st.get(), 0);
    if (rc != SQLITE_BUSY || !busy_again(rc)) break;
  }
  busy_wait_end();
  if (rc != SQLITE_ROW) fail_statement(rc);
  return value;
}

void watch_statements() {
  sqlite3_progress_handler(db, limits.progress_steps, keep_going, nullptr);
}

void run_before_writes(void (*hook)()) { before_write = hook; }

void begin_statement_deadline(long long ms) {
  timed = true;
  statement_ms = ms;
  set_statement_end(monotonic_ms() + ms);
}

void end_statement_deadline() {
  timed = false;
  set_statement_end(0);
}

void attach_epg_database() {
  const char *path = getenv("PATH_DBEPG_DAT");
  if (!path) fail_request(error_text::EPG_PATH_NOT_SET);
  // The path is data: quoted, so a quote in it cannot end the literal.
  run_sql(sql_printf("ATTACH DATABASE %Q AS epg", path).c_str(), false);
}
