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
#include "request.h"
#include "answer/xml.h"

namespace {

// How long the statements of one text may wait for locks in all: as long
// as six tries one second apart did. The main application holds its write
// locks for moments only; a lock still held after this is held for good.
constexpr long long BUSY_TOTAL_MS = 6000;

// A busy statement waits in steps of this much and a random part of as
// much again (2 to 4 ms), trying the lock after each: it goes on moments
// after the lock is free, and requests that wait together do not all try
// together.
constexpr long BUSY_STEP_US = 2000;

// Steps of the engine's machine between two looks at the clock: a fraction
// of a millisecond of work, and a clock read costs far less than that.
constexpr int PROGRESS_STEPS = 10000;

// How often, at most, the progress handler asks whether the client has
// gone: a statement that only steps and buffers rows for a client that
// left ends within this, and a poll(2) this rare costs nothing.
constexpr long long READER_CHECK_MS = 100;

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
  next_reader_check = now + READER_CHECK_MS;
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
  if (busy_waited_us >= BUSY_TOTAL_MS * 1000) return false;
  long long wait = BUSY_STEP_US + busy_jitter() % BUSY_STEP_US;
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

// After a busy result that the handler did not wait out (the engine gives
// up at once where waiting could deadlock, and when the handler has given
// up): one more step, and true while the text may try again.
bool busy_again(int &rc) { return busy_step(rc); }

// Ends the request for a failed statement.
[[noreturn]] void fail_statement(int rc) {
  // Interrupted while it waited for the lock: the connection's own message
  // still names the lock.
  fail_requestf("could not execute query: (%d) %s", rc,
                rc == SQLITE_INTERRUPT ? sqlite3_errstr(rc) : sqlite3_errmsg(db));
}

struct Stmt {
  sqlite3_stmt *p = nullptr;
  ~Stmt() { sqlite3_finalize(p); }
};

// Steps the prepared `st` to its end, printing its rows when `print_rows`.
// A busy statement that has given no row yet is reset and tried again.
// Returns the last step's result: SQLITE_DONE when the statement ran whole.
int step_all(sqlite3_stmt *st, bool print_rows) {
  bool had_rows = false;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      if (print_rows) print_sql_row(st, !had_rows);
      had_rows = true;
      continue;
    }
    if (rc == SQLITE_BUSY && !had_rows && busy_again(rc)) {
      sqlite3_reset(st);
      continue;
    }
    return rc;
  }
}

}  // namespace

void busy_wait_begin() {
  busy_waited_us = 0;
  sqlite3_busy_handler(db, busy_handler, nullptr);
}

void busy_wait_end() { sqlite3_busy_handler(db, nullptr, nullptr); }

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
    Stmt st;
    const char *tail = nullptr;
    rc = sqlite3_prepare_v2(db, next, -1, &st.p, &tail);
    if (rc == SQLITE_BUSY && busy_again(rc)) continue;
    if (rc != SQLITE_OK) break;
    if (st.p && before_write && !sqlite3_stmt_readonly(st.p)) before_write();
    // No statement (white space or a comment only) has nothing to step.
    if (st.p && (rc = step_all(st.p, print_rows)) != SQLITE_DONE) break;
    rc = SQLITE_OK;
    next = tail;
  }
  busy_wait_end();
  if (rc != SQLITE_OK) fail_statement(rc);
}

void print_sql_row(sqlite3_stmt *st, bool first) {
  const int ncol = sqlite3_column_count(st);
  // A JSON object keeps one value per name, where XML repeats an element:
  // the members' names are made distinct once per statement.
  static std::vector<std::string> json_names;
  const bool json = response_format() == Format::json;
  if (json && first) {
    std::vector<std::string> lowered(static_cast<size_t>(ncol));
    for (int k = 0; k < ncol; k++) lowered[k] = lowercase_name(sqlite3_column_name(st, k));
    json_distinct_names(lowered, json_names);
  }
  begin_element("row");
  for (int k = 0; k < ncol; k++)
    field_sql(json ? std::string_view(json_names[k]) : lowercase_name(sqlite3_column_name(st, k)),
              st, k);
  // A value that the engine could not turn into text for lack of memory
  // reads as NULL: the row must not go out with it. (The step set the code
  // to SQLITE_ROW; only a column's conversion changes it.)
  if (sqlite3_errcode(db) == SQLITE_NOMEM) fail_request("out of memory");
  end_element();
}

sqlite3_int64 pragma_value(const char *schema, const char *name) {
  REQUIRE(name[0] && strspn(name, "abcdefghijklmnopqrstuvwxyz_") == strlen(name));
  char *sql = sqlite3_mprintf("PRAGMA \"%w\".%s", schema, name);
  if (!sql) fail_request("out of memory");
  int rc;
  sqlite3_int64 value = 0;
  busy_wait_begin();
  for (;;) {
    Stmt st;
    rc = sqlite3_prepare_v2(db, sql, -1, &st.p, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.p);
    if (rc == SQLITE_ROW) value = sqlite3_column_int64(st.p, 0);
    if (rc != SQLITE_BUSY || !busy_again(rc)) break;
  }
  busy_wait_end();
  sqlite3_free(sql);
  if (rc != SQLITE_ROW) fail_statement(rc);
  return value;
}

void watch_statements() { sqlite3_progress_handler(db, PROGRESS_STEPS, keep_going, nullptr); }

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
  if (!path)
    fail_request(
        "PATH_DBEPG_DAT not set, but according to query the epg-database should be used");
  // The path is data: quoted, so a quote in it cannot end the literal.
  char *sql = sqlite3_mprintf("ATTACH DATABASE %Q AS epg", path);
  // Null would run as an empty text: nothing attached, no error.
  if (!sql) fail_request("out of memory");
  run_sql(sql, false);
  sqlite3_free(sql);
}
