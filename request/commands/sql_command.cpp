// The SQL command: statements sent by the web front end (its console, its
// now-and-next view) and by scripts, run on the channel database.
//
// The caller's statements run under the guard's authorizer and a deadline
// of their own; both are taken off again for the program's own statements
// (a later CURRVIEW attaches the EPG database). The command's writes are
// bounded too: each database may grow by a fixed amount per request.
#include <sqlite3.h>

#include <algorithm>

#include "../guard.h"
#include "../request.h"
#include "../request_limits.h"
#include "../sql.h"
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
  const sqlite3_int64 pages = pragma_value(schema, "page_count");
  const sqlite3_int64 page_size = std::max(pragma_value(schema, "page_size"), MIN_PAGE_BYTES);
  char *sql = sqlite3_mprintf("PRAGMA \"%w\".max_page_count = %lld", schema,
                              pages + std::max<sqlite3_int64>(limits.growth_bytes / page_size, 1));
  if (!sql) fail_request("out of memory");
  run_sql(sql, false);
  sqlite3_free(sql);
}

}  // namespace

// The growth bound is set when a database is first written through the
// command: the EPG database may be attached by then, by the request or by
// a CURRVIEW before it. Setting it waits for the lock as the first
// statement would, within its deadline.
void sql_command(const char *arg) {
  static bool main_bounded = false, epg_bounded = false;
  begin_statement_deadline(limits.statement_ms);
  if (!main_bounded) {
    bound_growth("main");
    main_bounded = true;
  }
  if (!epg_bounded && sqlite3_db_filename(db, "epg")) {
    bound_growth("epg");
    epg_bounded = true;
  }
  guard_caller_sql(true);
  run_sql(arg, true);
  end_statement_deadline();
  guard_caller_sql(false);
}
