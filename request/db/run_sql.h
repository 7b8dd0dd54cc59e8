// Running SQL text on `db` statement by statement, as the engine's own
// sqlite3_exec does: each row handed to the caller's callback, a code
// returned. What a failure means (most often the end of the request) is
// the caller's to decide. What may run is not decided here (authorizer.h).
#pragma once

#include <sqlite3.h>

#include "db/statement.h"

// Executes every statement of `sql` on `db`, handing each result row to
// `row` as it comes (null: the rows are only stepped through). A lock
// another process holds is waited for (busy_wait.h); a statement that has
// handed on a row is never run again, or its rows would come twice.
// Within begin_statement_deadline, each statement after the first gets its
// own deadline. Returns SQLITE_OK, or the failing statement's code: the
// statements before it have run, and rows handed on stay handed on.
int run_sql(const char *sql, RowCallback row);

// Sets `value` to the integer that "PRAGMA schema.name" answers, tried
// again while busy. Returns SQLITE_OK, or the code of the failure.
// REQUIRES: `name` is a pragma's name, not data.
int pragma_value(const char *schema, const char *name, sqlite3_int64 &value);

// The engine's words on the failure `rc` that run_sql or pragma_value just
// returned: the connection's message, but for a statement interrupted while
// it waited for a lock, whose connection message would still name the
// lock.
const char *sql_failure_message(int rc);

// `hook` runs (or with null: nothing) after run_sql has prepared a
// statement that may write and before it runs; the growth bound is set
// there, so that a read takes no lock it does not need.
void run_before_writes(void (*hook)());
