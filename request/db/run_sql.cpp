// Running SQL text as sqlite3_exec would, with the busy wait and the
// statement's deadline of this program: a busy statement the engine gives
// up on at once is tried again on its own, unless it has already handed on
// rows.
#include "db/run_sql.h"

#include <cstring>
#include <string>

#include "base/require.h"
#include "db/busy_wait.h"
#include "db/statement_deadline.h"
#include "exit/connection.h"

namespace {

void (*before_write)() = nullptr;

}  // namespace

int run_sql(const char *sql, RowCallback row) {
  int rc = SQLITE_OK;
  busy_wait_begin();
  const char *next = sql;
  // The first statement's deadline was started by begin_statement_deadline;
  // each later statement starts its own (a busy one tried again does not).
  const char *timed_from = sql;
  while (next && *next) {
    if (timed_from != next) {
      timed_from = next;
      next_statement_deadline();
    }
    Statement st;
    const char *tail = nullptr;
    rc = st.prepare(next, &tail);
    if (rc == SQLITE_BUSY && busy_again(rc)) continue;
    if (rc != SQLITE_OK) break;
    if (!st.empty() && before_write && !sqlite3_stmt_readonly(st.get())) before_write();
    // No statement (white space or a comment only) has nothing to step.
    if (!st.empty() && (rc = stream_rows(st, Busy::retry, row)) != SQLITE_DONE) break;
    rc = SQLITE_OK;
    next = tail;
  }
  busy_wait_end();
  return rc;
}

int pragma_value(const char *schema, const char *name, sqlite3_int64 &value) {
  REQUIRE(name[0] && strspn(name, "abcdefghijklmnopqrstuvwxyz_") == strlen(name));
  const std::string sql = sql_printf("PRAGMA \"%w\".%s", schema, name);
  int rc;
  busy_wait_begin();
  for (;;) {
    Statement st;
    rc = st.prepare(sql.c_str());
    if (rc == SQLITE_OK) rc = st.step(Busy::wait, false);
    if (rc == SQLITE_ROW) value = sqlite3_column_int64(st.get(), 0);
    if (rc != SQLITE_BUSY || !busy_again(rc)) break;
  }
  busy_wait_end();
  return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

const char *sql_failure_message(int rc) {
  return rc == SQLITE_INTERRUPT ? sqlite3_errstr(rc) : sqlite3_errmsg(db);
}

void run_before_writes(void (*hook)()) { before_write = hook; }
