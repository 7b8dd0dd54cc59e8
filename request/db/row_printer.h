// A statement's result rows as "row" elements of the answer, for the SQL
// command: a RowCallback (statement.h) for run_sql.
#pragma once

#include <sqlite3.h>

// One result row of `st` as a "row" element: one child per column, named
// as the chosen format names a statement's columns (sql_columns of
// element.h; `first`, the statement's first row, names them), holding its
// value (NULL: empty in XML, null in JSON). Ends the request with "out of
// memory" when a value could not be turned into text for lack of memory:
// it would read as NULL, and the row must not go out with it.
void print_sql_row(sqlite3_stmt *st, bool first);
