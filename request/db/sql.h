// Running SQL text on `db`: statement by statement with busy retry, rows
// printed as elements, and the deadline that the SQL command gives each of
// its statements. What may run is not decided here (authorizer.h).
#pragma once

#include <sqlite3.h>

// Executes every statement of `sql` on `db`, printing each result row as a
// "row" element (print_sql_row) as it comes when `print_rows`, else only
// running them.
// A lock another process holds is waited for in steps of a few
// milliseconds, up to 6 s for the whole text (then "(5) database is
// locked"); returns only on success, else ends the request with
// COULD_NOT_EXECUTE_QUERY (error_texts.h).
void run_sql(const char *sql, bool print_rows);

// From here to busy_wait_end, a statement that meets a lock another
// program holds waits for it in short steps, up to 6 s in all, then fails
// as the engine does ("database is locked"). run_sql, pragma_value and
// read_table under Busy::wait or Busy::retry (statement.h) wait so on their
// own (and end the wait when they return); other statements report a
// locked database at once unless they run inside these two calls.
void busy_wait_begin();
void busy_wait_end();

// After a busy result that the wait did not see out (the engine gives up at
// once where waiting could deadlock, and when the wait has given up): one
// more step of the wait, and true while the statement may be run again;
// false once the wait is over, `rc` then SQLITE_INTERRUPT when the
// statement's deadline has passed.
bool busy_again(int &rc);

// The integer that "PRAGMA schema.name" answers, tried again while busy and
// failing as run_sql does. REQUIRES: `name` is a pragma's name, not data.
sqlite3_int64 pragma_value(const char *schema, const char *name);

// Installs the connection's progress handler: from now on every statement
// on `db` ends with SQLITE_INTERRUPT past its deadline (below) and once the
// client has gone (out_reader_left). Call once, after the open.
void watch_statements();

// `hook` runs (or with null: nothing) after run_sql has prepared a
// statement that may write and before it runs; the growth bound is set
// there, so that a read takes no lock it does not need.
void run_before_writes(void (*hook)());

// From here until end_statement_deadline, every statement that run_sql and
// pragma_value run (busy waits included) must end within `ms`: the first
// counted from this call, each later one of a text from its own start;
// statements run otherwise (read_table, a command's own steps), from this
// call. Past it the
// statement ends with "(9) interrupted", rolled back; stuck in one call or
// its prepare, one second later the request ends (arm_statement_backstop).
void begin_statement_deadline(long long ms);

// The program's own statements again: no deadline but the request's.
void end_statement_deadline();

// Attaches the EPG database named by PATH_DBEPG_DAT as `epg` through
// run_sql (rows not printed); ends the request when the variable is unset
// or the attach fails (the name `epg` already in use included).
void attach_epg_database();

// One result row of `st` as a "row" element: one child per column, named
// by the column's name lowered, holding its value (NULL: empty in XML,
// null in JSON). In JSON the names are made distinct
// (json_distinct_names) when `first`, the statement's first row, and kept
// for its later rows.
void print_sql_row(sqlite3_stmt *st, bool first);
