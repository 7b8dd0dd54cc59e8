// How the commands read the database: one prepared statement owned by one
// object, its parameters bound, its rows handed on as they come or read
// whole first, under the busy policy the caller chooses; a failure ends the
// request with the caller's error text (error_texts.h). The statement's
// deadline and the busy wait themselves are statement_deadline.h's and
// busy_wait.h's.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <initializer_list>
#include <string>

// What a statement does when a lock another program holds stops it.
enum class Busy {
  // Fails at once with the engine's "database is locked".
  fail,
  // Waits inside the engine in short steps, up to 6 s in all
  // (busy_wait_begin of busy_wait.h).
  wait,
  // Waits so, and a statement the engine gives up on at once (where
  // waiting could deadlock) is run again while it has given no row: a row
  // handed on must not come out twice.
  retry,
};

// One prepared statement on `db`, finalized when the object goes.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // Prepares the first statement of `sql` in place of the one held; `tail`
  // (when given) is set past it. Returns the engine's code. A text of white
  // space or comments only holds no statement afterwards (empty()).
  int prepare(const char *sql, const char **tail = nullptr);
  void finalize();
  bool empty() const { return st_ == nullptr; }
  sqlite3_stmt *get() const { return st_; }

  // Binds parameter `i` (from 1): a text, copied (null: NULL), or an
  // integer. Returns the engine's code.
  int bind_text(int i, const char *text);
  int bind_int(int i, long long value);

  // One step under `busy`: SQLITE_ROW, SQLITE_DONE or the failure's code.
  // `had_rows`: the statement has handed on a row already (Busy::retry
  // then runs nothing again). REQUIRES: !empty().
  int step(Busy busy, bool had_rows);
  // Back to the start, the bindings kept, for the next step().
  void reset() { sqlite3_reset(st_); }

 private:
  sqlite3_stmt *st_ = nullptr;
};

// What receives a statement's rows as they come: the current row of `st`
// (`first`: the statement's first row, after which its column names stay
// the same).
using RowCallback = void (*)(sqlite3_stmt *st, bool first);

// Steps `st` to its end under `busy`, handing each row to `row` as it comes
// (null: the rows are only stepped through). Returns SQLITE_DONE, or the
// code of the failing step: rows handed on before it stay handed on.
int stream_rows(Statement &st, Busy busy, RowCallback row);

// Every row of one statement, read before any is used: each value as the
// engine's text (cut at a NUL, as C text), NULL as null. It lives in the
// engine's memory, so that it counts against the engine's bound as the
// statement's own work does.
class Table {
 public:
  Table() = default;
  ~Table();
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Row `row` (from 0), column `col`: null for NULL.
  const char *at(int row, int col) const { return cells_[row * columns_ + col]; }
  // The same, "" for NULL.
  const char *text(int row, int col) const;
  // Appends the current row of `st`; SQLITE_NOMEM when memory runs out.
  int add_row(sqlite3_stmt *st);

 private:
  char **cells_ = nullptr;
  size_t capacity_ = 0;
  int rows_ = 0;
  int columns_ = 0;
};

// A parameter's value for read_table: a text (null: NULL) or an integer.
struct BindValue {
  const char *text = nullptr;
  long long integer = 0;
  bool is_integer = false;
  BindValue(const char *t) : text(t) {}
  BindValue(long long v) : integer(v), is_integer(true) {}
};

// What bounds the time of read_table's statement.
enum class Deadline {
  // The request's deadline only (and whatever else bounds the command:
  // CURRVIEW's watchdog).
  request,
  // The statement deadline (limits.statement_ms), prepare included: the
  // tables it reads may be views that the SQL command wrote.
  statement,
};

// How read_table runs its statement and how its failure reads.
struct QueryRule {
  Busy busy;
  Deadline deadline;
  // A text of error_texts.h, given the engine's message and then the
  // statement's text (which most texts do not name).
  const char *error;
};

// Prepares `sql`, binds `params` in order and reads every row into `table`,
// under `rule`. Ends the request with rule.error when any of it fails; the
// table is then never used, so that nothing of the statement is answered,
// as when sqlite3_get_table read the whole result first. REQUIRES: `table`
// empty.
void read_table(const char *sql, std::initializer_list<BindValue> params, const QueryRule &rule,
                Table &table);

// `fmt` formatted by sqlite3_mprintf, whose %q and %Q write SQL literals.
// Ends the request with "out of memory" when memory runs out: run as a
// statement, a text that is not there would run nothing and fail nothing.
std::string sql_printf(const char *fmt, ...);
