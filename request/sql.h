// Running SQL text on `db` and the SQL command.
#pragma once

#include <sqlite3.h>

// Executes every statement of `sql` on `db`, printing each result row as a
// "row" element (print_sql_row) unless `quiet` is 1.
// A busy database is tried again after 1 s, at most 6 tries in all; returns
// only on success, else ends the request with
// "could not execute query: (%d) %s".
void run_sql(const char *sql, int quiet);

// Attaches the EPG database named by PATH_DBEPG_DAT as `epg` through
// run_sql (quiet); ends the request when the variable is unset or the
// attach fails (the name `epg` already in use included).
void attach_epg_database();

// One result row of `st` as a "row" element: one child per column, named
// by the column's name lowered, holding its value (NULL: empty in XML,
// null in JSON).
void print_sql_row(sqlite3_stmt *st);

// The SQL command: the argument as one SQL text, rows printed; what the
// authorizer of guard.h refuses fails with "(23) not authorized".
void sql_command(const char *arg);
