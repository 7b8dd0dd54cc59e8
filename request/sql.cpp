// Statement execution with busy retry, and the SQL command.
//
// The text is executed statement by statement, as sqlite3_exec would, and a
// busy statement is tried again on its own. A statement that has already
// printed rows is not tried again: its rows would come out twice.
//
// A statement of the SQL command has a deadline, busy retries included: the
// engine asks a progress handler every so many steps whether to go on, and
// the handler looks at the monotonic clock. The command's writes are
// bounded too: each database may grow by a fixed amount per request.
#include "sql.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "element.h"
#include "guard.h"
#include "request_limits.h"
#include "request.h"
#include "xml.h"

namespace {

constexpr int MAX_TRIES = 6;

// Steps of the engine's machine between two looks at the clock: a fraction
// of a millisecond of work, and a clock read costs far less than that.
constexpr int PROGRESS_STEPS = 10000;

// When the running statement of the SQL command must end, in milliseconds
// of the monotonic clock; 0 while none runs (the program's own statements
// and the other commands are bounded by the request's deadline only).
long long statement_end = 0;
bool timed = false;  // run_sql runs the SQL command's statements

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The progress handler: non-zero ends the statement with SQLITE_INTERRUPT.
int past_deadline(void *) { return statement_end && now_ms() >= statement_end; }

// After a busy result: sleeps, also after the last try; true while tries
// are left. A timed statement sleeps no further than its deadline, and is
// interrupted (`rc`) once that has passed.
bool busy_again(int &tries, int &rc) {
  long long wait = 1000;
  if (statement_end) wait = std::clamp(statement_end - now_ms(), 0LL, wait);
  const timespec pause = {static_cast<time_t>(wait / 1000),
                          static_cast<long>(wait % 1000) * 1000000};
  nanosleep(&pause, nullptr);
  if (statement_end && now_ms() >= statement_end) {
    rc = SQLITE_INTERRUPT;
    return false;
  }
  return ++tries < MAX_TRIES;
}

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

}  // namespace

void run_sql(const char *sql, int quiet) {
  int tries = 0;
  int rc = SQLITE_OK;
  const char *next = sql;

  // The first statement's deadline is the SQL command's, started before;
  // each later statement starts its own.
  const char *timed_from = sql;
  while (next && *next) {
    if (timed && timed_from != next) {
      timed_from = next;
      statement_end = now_ms() + limits.statement_ms;
    }
    Stmt st;
    const char *tail = nullptr;
    rc = sqlite3_prepare_v2(db, next, -1, &st.p, &tail);
    if (rc == SQLITE_BUSY && busy_again(tries, rc)) continue;
    if (rc != SQLITE_OK) break;
    if (!st.p) {  // white space or a comment only
      next = tail;
      continue;
    }
    bool printed = false;
    for (;;) {
      rc = sqlite3_step(st.p);
      if (rc == SQLITE_ROW) {
        if (quiet != 1) print_sql_row(st.p);
        printed = true;
        continue;
      }
      if (rc == SQLITE_BUSY && !printed && busy_again(tries, rc)) {
        sqlite3_reset(st.p);
        continue;
      }
      break;
    }
    if (rc != SQLITE_DONE) break;
    rc = SQLITE_OK;
    next = tail;
  }
  if (rc != SQLITE_OK) fail_statement(rc);
}

void print_sql_row(sqlite3_stmt *st) {
  begin_element("row");
  const int ncol = sqlite3_column_count(st);
  for (int k = 0; k < ncol; k++) field_sql(lowercase_name(sqlite3_column_name(st, k)), st, k);
  // A value that the engine could not turn into text for lack of memory
  // reads as NULL: the row must not go out with it. (The step set the code
  // to SQLITE_ROW; only a column's conversion changes it.)
  if (sqlite3_errcode(db) == SQLITE_NOMEM) fail_request("out of memory");
  end_element();
}

namespace {

// A pragma's integer answer for `schema`, tried again while busy as
// run_sql does, and failing as it does.
sqlite3_int64 pragma_value(const char *schema, const char *name) {
  char *sql = sqlite3_mprintf("PRAGMA \"%w\".%s", schema, name);
  if (!sql) fail_request("out of memory");
  int tries = 0, rc;
  sqlite3_int64 value = 0;
  for (;;) {
    Stmt st;
    rc = sqlite3_prepare_v2(db, sql, -1, &st.p, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.p);
    if (rc == SQLITE_ROW) value = sqlite3_column_int64(st.p, 0);
    if (rc != SQLITE_BUSY || !busy_again(tries, rc)) break;
  }
  sqlite3_free(sql);
  if (rc != SQLITE_ROW) fail_statement(rc);
  return value;
}

// Lets `schema` grow by limits.growth_bytes from its size now: past it a
// write fails with SQLITE_FULL ("database or disk is full") and the
// statement is rolled back. The program's own setting, made with the
// authorizer off (it refuses every pragma that sets something).
void bound_growth(const char *schema) {
  const sqlite3_int64 pages = pragma_value(schema, "page_count");
  const sqlite3_int64 page_size = std::max<sqlite3_int64>(pragma_value(schema, "page_size"), 512);
  char *sql = sqlite3_mprintf("PRAGMA \"%w\".max_page_count = %lld", schema,
                              pages + std::max<sqlite3_int64>(limits.growth_bytes / page_size, 1));
  if (!sql) fail_request("out of memory");
  run_sql(sql, 1);
  sqlite3_free(sql);
}

}  // namespace

// The caller's statements run under the authorizer and the statement
// deadline; both are taken off again for the program's own (a later
// CURRVIEW attaches the EPG database). The growth bound is set when a
// database is first written through the command: the EPG database may be
// attached by then, by the request or by a CURRVIEW before it. Setting it
// waits for the lock as the first statement would, within its deadline.
void sql_command(const char *arg) {
  static bool main_bounded = false, epg_bounded = false;
  timed = true;
  statement_end = now_ms() + limits.statement_ms;
  if (!main_bounded) {
    bound_growth("main");
    main_bounded = true;
  }
  if (!epg_bounded && sqlite3_db_filename(db, "epg")) {
    bound_growth("epg");
    epg_bounded = true;
  }
  guard_caller_sql(true);
  sqlite3_progress_handler(db, PROGRESS_STEPS, past_deadline, nullptr);
  run_sql(arg, 0);
  timed = false;
  statement_end = 0;
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  guard_caller_sql(false);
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
  run_sql(sql, 1);
  sqlite3_free(sql);
}
