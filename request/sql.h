// Running SQL text on `db`: statement by statement with busy retry, rows
// printed as elements, and the deadline that the SQL command gives each of
// its statements. What may run is not decided here (guard.h).
#pragma once

#include <sqlite3.h>

// Executes every statement of `sql` on `db`, printing each result row as a
// "row" element (print_sql_row) when `print_rows`, else only running them.
// A lock another process holds is waited for in steps of a few
// milliseconds, up to 6 s for the whole text (then "(5) database is
// locked"); returns only on success, else ends the request with
// "could not execute query: (%d) %s".
void run_sql(const char *sql, bool print_rows);

// From here to busy_wait_end, a statement that meets a lock another
// program holds waits for it in short steps, up to 6 s in all, then fails
// as the engine does ("database is locked"). run_sql and pragma_value wait
// so on their own (and end the wait when they return); other statements
// report a locked database at once unless they run inside these two calls.
void busy_wait_begin();
void busy_wait_end();

// The integer that "PRAGMA schema.name" answers, tried again while busy and
// failing as run_sql does. REQUIRES: `name` is a pragma's name, not data.
sqlite3_int64 pragma_value(const char *schema, const char *name);

// From here until end_statement_deadline, every statement that run_sql and
// pragma_value run (busy waits included) must end within `ms`: the first
// counted from this call, each later one of a text from its own start.
// Past it the statement ends with "(9) interrupted", rolled back.
void begin_statement_deadline(long long ms);

// The program's own statements again: no deadline but the request's.
void end_statement_deadline();

// Attaches the EPG database named by PATH_DBEPG_DAT as `epg` through
// run_sql (rows not printed); ends the request when the variable is unset
// or the attach fails (the name `epg` already in use included).
void attach_epg_database();

// One result row of `st` as a "row" element: one child per column, named
// by the column's name lowered, holding its value (NULL: empty in XML,
// null in JSON).
void print_sql_row(sqlite3_stmt *st);
