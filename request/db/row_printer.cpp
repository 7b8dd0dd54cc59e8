// The SQL command's rows handed to the element calls; the chosen format's
// writer names the columns and writes the values.
#include "db/row_printer.h"

#include "answer/element.h"
#include "exit/connection.h"
#include "exit/exit.h"

void print_sql_row(sqlite3_stmt *st, bool first) {
  if (first) sql_columns(st);
  const int ncol = sqlite3_column_count(st);
  begin_element("row");
  for (int k = 0; k < ncol; k++) field_sql(sql_column_name(st, k), st, k);
  // The step set the code to SQLITE_ROW; only a column's conversion that
  // found no memory changes it.
  if (sqlite3_errcode(db) == SQLITE_NOMEM) fail_request("out of memory");
  end_element();
}
