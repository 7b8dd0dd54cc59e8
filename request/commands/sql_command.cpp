// The SQL command: statements sent by the web front end (its console, its
// now-and-next view) and by scripts, run on the channel database.
//
// The caller's statements run under the guard's authorizer and a deadline
// of their own; both are taken off again for the program's own statements
// (a later CURRVIEW attaches the EPG database). The command's writes are
// bounded too: each database may grow by a fixed amount per request.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "db/authorizer.h"
#include "exit/connection.h"
#include "exit/exit.h"
#include "request_limits.h"
#include "db/row_printer.h"
#include "db/run_sql.h"
#include "db/statement_deadline.h"
#include "error_texts.h"
#include "db/statement.h"
#include "commands.h"

namespace {

// The engine's smallest page, in bytes: the floor under the page size read
// back, so that the bound is never divided by nothing.
constexpr sqlite3_int64 MIN_PAGE_BYTES = 512;

// Lets `schema` grow by limits.growth_bytes from its size now: past it a
// write fails with SQLITE_FULL ("database or disk is full") and the
// statement is rolled back. The program's own setting, made with the
// authorizer off (it refuses every pragma that sets something).
void bound_growth(const char *schema) {
  sqlite3_int64 pages = 0, page_size = 0;
  int rc = pragma_value(schema, "page_count", pages);
  if (rc != SQLITE_OK) fail_query(rc);
  if ((rc = pragma_value(schema, "page_size", page_size)) != SQLITE_OK) fail_query(rc);
  page_size = std::max(page_size, MIN_PAGE_BYTES);
  const std::string sql =
      sql_printf("PRAGMA \"%w\".max_page_count = %lld", schema,
                 pages + std::max<sqlite3_int64>(limits.growth_bytes / page_size, 1));
  if ((rc = run_sql(sql.c_str(), nullptr)) != SQLITE_OK) fail_query(rc);
}

// The growth bound of each database, set once per request, before the first
// statement of the command that may write: the EPG database may be
// attached by then, by the request or by a CURRVIEW before it. Reading the
// size waits for the lock as the statement would, within its deadline; a
// statement that only reads needs no such lock and does not wait for it.
bool main_bounded = false, epg_bounded = false;

void bound_before_write() {
  const bool main = !main_bounded, epg = !epg_bounded && sqlite3_db_filename(db, "epg");
  if (!main && !epg) return;
  // Set first: the setting is itself a statement that run_sql prepares.
  main_bounded = true;
  epg_bounded = epg_bounded || epg;
  guard_statements(Statements::programs_own);
  if (main) bound_growth("main");
  if (epg) bound_growth("epg");
  guard_statements(Statements::callers);
}

}  // namespace

void fail_query(int rc) {
  // Interrupted while it waited for the lock: the connection's own message
  // still names the lock.
  fail_requestf(error_text::COULD_NOT_EXECUTE_QUERY, rc, sql_failure_message(rc));
}

void sql_command(const char *arg) {
  begin_statement_deadline(limits.statement_ms);
  guard_statements(Statements::callers);
  run_before_writes(bound_before_write);
  // A failed statement ends the request at once: the caller's authorizer
  // and deadline stay in place until the exit.
  if (const int rc = run_sql(arg, print_sql_row); rc != SQLITE_OK) fail_query(rc);
  run_before_writes(nullptr);
  end_statement_deadline();
  guard_statements(Statements::programs_own);
}
