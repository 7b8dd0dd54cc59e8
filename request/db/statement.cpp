// The statement helper: one owner per prepared statement, the busy policy
// per step, and the two ways rows reach a command.
#include "db/statement.h"

#include <cstdarg>
#include <cstring>

#include "db/busy_wait.h"
#include "db/statement_deadline.h"
#include "exit/connection.h"
#include "exit/exit.h"
#include "request_limits.h"

int Statement::prepare(const char *sql, const char **tail) {
  finalize();
  return sqlite3_prepare_v2(db, sql, -1, &st_, tail);
}

void Statement::finalize() {
  sqlite3_finalize(st_);
  st_ = nullptr;
}

int Statement::bind_text(int i, const char *text) {
  if (!text) return sqlite3_bind_null(st_, i);
  return sqlite3_bind_text(st_, i, text, -1, SQLITE_TRANSIENT);
}

int Statement::bind_int(int i, long long value) { return sqlite3_bind_int64(st_, i, value); }

int Statement::step(Busy busy, bool had_rows) {
  for (;;) {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_BUSY && busy == Busy::retry && !had_rows && busy_again(rc)) {
      sqlite3_reset(st_);
      continue;
    }
    return rc;
  }
}

int stream_rows(Statement &st, Busy busy, RowCallback row) {
  bool had_rows = false;
  int rc;
  while ((rc = st.step(busy, had_rows)) == SQLITE_ROW) {
    if (row) row(st.get(), !had_rows);
    had_rows = true;
  }
  return rc;
}

Table::~Table() {
  for (size_t i = 0; i < static_cast<size_t>(rows_) * columns_; i++) sqlite3_free(cells_[i]);
  sqlite3_free(cells_);
}

const char *Table::text(int row, int col) const {
  const char *v = at(row, col);
  return v ? v : "";
}

namespace {

// `v` in memory of the engine's; null when there is none.
char *copy_text(const char *v) {
  const size_t n = strlen(v) + 1;
  char *copy = static_cast<char *>(sqlite3_malloc64(n));
  if (copy) memcpy(copy, v, n);
  return copy;
}

}  // namespace

int Table::add_row(sqlite3_stmt *st) {
  if (rows_ == 0) columns_ = sqlite3_column_count(st);
  const size_t used = static_cast<size_t>(rows_) * columns_, need = used + columns_;
  if (need > capacity_) {
    const size_t grown = capacity_ ? capacity_ * 2 : 16;
    const size_t capacity = grown > need ? grown : need;
    void *p = sqlite3_realloc64(cells_, capacity * sizeof *cells_);
    if (!p) return SQLITE_NOMEM;
    cells_ = static_cast<char **>(p);
    capacity_ = capacity;
  }
  for (int k = 0; k < columns_; k++) {
    const char *v = reinterpret_cast<const char *>(sqlite3_column_text(st, k));
    // Null for a value the engine could not turn into text for lack of
    // memory, as for the copy that finds none.
    char *copy = v ? copy_text(v) : nullptr;
    if (!copy && (v || sqlite3_column_type(st, k) != SQLITE_NULL)) {
      while (k > 0) sqlite3_free(cells_[used + --k]);
      return SQLITE_NOMEM;
    }
    cells_[used + k] = copy;
  }
  rows_++;
  return SQLITE_OK;
}

namespace {

int bind_all(Statement &st, std::initializer_list<BindValue> params) {
  int i = 1, rc = SQLITE_OK;
  for (const BindValue &p : params) {
    rc = p.is_integer ? st.bind_int(i, p.integer) : st.bind_text(i, p.text);
    if (rc != SQLITE_OK) break;
    i++;
  }
  return rc;
}

// Prepares, binds and reads every row; SQLITE_DONE or the failure's code.
int prepare_and_read(Statement &st, const char *sql, std::initializer_list<BindValue> params,
                     Busy busy, Table &table) {
  int rc;
  while ((rc = st.prepare(sql)) == SQLITE_BUSY && busy == Busy::retry && busy_again(rc)) {
  }
  if (rc == SQLITE_OK && !st.empty()) rc = bind_all(st, params);
  if (rc != SQLITE_OK || st.empty()) return rc == SQLITE_OK ? SQLITE_DONE : rc;
  while ((rc = st.step(busy, table.rows() > 0)) == SQLITE_ROW)
    if ((rc = table.add_row(st.get())) != SQLITE_OK) break;
  return rc;
}

}  // namespace

void read_table(const char *sql, std::initializer_list<BindValue> params, const QueryRule &rule,
                Table &table) {
  Statement st;
  const bool timed = rule.deadline == Deadline::statement;
  if (timed) begin_statement_deadline(limits.statement_ms);
  if (rule.busy != Busy::fail) busy_wait_begin();
  const int rc = prepare_and_read(st, sql, params, rule.busy, table);
  if (rule.busy != Busy::fail) busy_wait_end();
  if (timed) end_statement_deadline();
  if (rc == SQLITE_DONE) return;
  // Memory the table could not get leaves the connection's message as it
  // was; the engine says the same words when it runs out itself.
  fail_requestf(rule.error, rc == SQLITE_NOMEM ? sqlite3_errstr(rc) : sqlite3_errmsg(db), sql);
}

std::string sql_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = sqlite3_vmprintf(fmt, ap);
  va_end(ap);
  if (!text) fail_request("out of memory");
  std::string s(text);
  sqlite3_free(text);
  return s;
}
