// What callers of `request` may not do.
//
// The SQL command runs statements that arrive over HTTP. They may read and
// change the channel database's data (the front end's console does), but
// must not reach other files, make the engine trust a damaged schema, or
// take more memory than the receiver has. The POWER command switches the
// receiver; neither may be triggered by a page of another web site that
// the owner happens to open.
#include "db/guard.h"

#include <sqlite3.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "origin.h"
#include "page_key.h"
#include "answer_headers.h"
#include "answer/output.h"
#include "request.h"
#include "request_limits.h"
#include "system/alarms.h"

namespace {

// Pragmas that the SQL command may run. Every other pragma is refused: the
// ones that change how the engine trusts or stores the file
// (writable_schema, journal_mode, synchronous, page_size, auto_vacuum,
// schema_version, ...), the ones that act (optimize, wal_checkpoint,
// incremental_vacuum, shrink_memory) and the settings of the connection
// that would undo its bounds (temp_store, cache_size, mmap_size,
// hard_heap_limit, soft_heap_limit). These only report: the schema, the
// settings, the file's consistency.
struct PragmaRule {
  const char *name;
  bool takes_argument;  // the argument names a table or an index, or a count
};
constexpr PragmaRule ALLOWED_PRAGMAS[] = {
    // Given a value these would set: allowed only without one.
    {"application_id", false},
    {"auto_vacuum", false},
    {"cache_size", false},
    {"encoding", false},
    {"foreign_keys", false},
    {"journal_mode", false},
    {"page_size", false},
    {"schema_version", false},
    {"synchronous", false},
    {"temp_store", false},
    {"user_version", false},
    // Reports only.
    {"collation_list", false},
    {"compile_options", false},
    {"data_version", false},
    {"database_list", false},
    {"freelist_count", false},
    {"function_list", false},
    {"module_list", false},
    {"page_count", false},
    {"pragma_list", false},
    // Their argument is what to describe or how many faults to list.
    {"foreign_key_check", true},
    {"foreign_key_list", true},
    {"index_info", true},
    {"index_list", true},
    {"index_xinfo", true},
    {"integrity_check", true},
    {"quick_check", true},
    {"table_info", true},
    {"table_list", true},
    {"table_xinfo", true},
};

// Functions refused although the engine has them: load_extension runs code
// from any file, and the two-argument fts3_tokenizer installs a tokenizer
// from a pointer held in a blob, which is the same.
constexpr const char *REFUSED_FUNCTIONS[] = {"load_extension", "fts3_tokenizer"};

bool pragma_allowed(const char *name, const char *value) {
  if (!name) return false;
  for (const PragmaRule &p : ALLOWED_PRAGMAS)
    if (strcasecmp(name, p.name) == 0) return !value || p.takes_argument;
  return false;
}

// SQLITE_OK or SQLITE_DENY for one action of a caller's statement.
int verdict(int action, const char *arg1, const char *arg2) {
  switch (action) {
    // Another database file, or (VACUUM, VACUUM INTO, ATTACH '') a new one.
    case SQLITE_ATTACH:
    // The EPG database belongs to the program's own statements.
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return pragma_allowed(arg1, arg2) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      for (const char *f : REFUSED_FUNCTIONS)
        if (arg2 && strcasecmp(arg2, f) == 0) return SQLITE_DENY;
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

int authorize(void *, int action, const char *arg1, const char *arg2, const char *,
              const char *) {
  return verdict(action, arg1, arg2);
}

}  // namespace

void bound_engine_memory() {
  sqlite3_hard_heap_limit64(HARD_HEAP_BYTES);
  sqlite3_soft_heap_limit64(SOFT_HEAP_BYTES);
}

void harden_connection() {
  // No write to sqlite_master even with writable_schema, no journal_mode=OFF,
  // no schema_version change: ordinary SQL cannot corrupt the file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  // Views, triggers and defaults are data anyone with the SQL command may
  // write: they may call only functions without side effects, and no
  // pragma, when a command that is not guarded (CHANTREE, CURRVIEW) reads
  // through them.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, LIKE_PATTERN_BYTES);
}

void guard_caller_sql(bool on) {
  sqlite3_set_authorizer(db, on ? authorize : nullptr, nullptr);
}

namespace {

// Ends the request with `status` and the plain `text`; nothing of the
// request has run or gone out before.
[[noreturn]] void refuse(const char *status, const std::string &text) {
  block_alarm();
  // Some web servers (busybox httpd) take the status only from the
  // answer's first line: it goes before the security headers, which are
  // all that is buffered yet.
  const bool fresh = out_discard_unsent();
  out_write(std::string("Status: ") + status + "\r\n");
  if (fresh) out_write(ANSWER_SECURITY_HEADERS);
  out_write("Content-Type: text/plain; charset=utf-8\r\n");
  out_write("Cache-control: no-store\r\n"
            "\r\n");
  out_write(text);
  end_request(1, nullptr);
}

[[noreturn]] void forbid(const std::string &text) { refuse("403 Forbidden", text); }

// True when every KEY of the command text is the receiver's page key
// (false when there is none); a wrong or malformed one ends the request.
bool keys_valid(const std::vector<std::string_view> &keys) {
  if (keys.empty()) return false;
  const char *db_path = getenv("PATH_DB_DAT");
  std::string hex, error;
  if (!db_path || load_page_key(page_key_path(db_path), true, hex, error) != KeyLoad::read)
    refuse("500 Internal Server Error", (db_path ? error : "PATH_DB_DAT not set") + "\n");
  bool valid = true;
  for (std::string_view key : keys) valid = page_key_equal(key, hex) && valid;
  if (!valid) forbid(std::string(PAGE_KEY_OUT_OF_DATE) + "\n");
  return true;
}

}  // namespace

void refuse_foreign_host() {
  const char *host = getenv("HTTP_HOST");
  const char *allowed = getenv("RECEIVER_WEB_HOSTS");
  if (!host || host_allowed(host, allowed ? allowed : "")) return;
  const std::string_view name = host_name(host);
  forbid("This receiver does not answer to the name " +
         (name.empty() ? std::string("in this request's Host header")
                       : "'" + std::string(name) + "'") +
         ", which could be another web site's name pointed at the receiver's address. If it is "
         "the receiver's own name, add it to RECEIVER_WEB_HOSTS in the web server's settings "
         "(names separated by blanks), or use the receiver's address.\n");
}

void refuse_cross_site(unsigned flags, const std::vector<std::string_view> &keys) {
  RequestSigns signs = signs_from_environment();
  signs.key = keys_valid(keys);
  const Sender sender = classify_sender(signs);
  if (sender == Sender::own || !(flags & (CMD_WRITES | CMD_ACTS))) return;
  if (sender == Sender::foreign)
    forbid("SQL and POWER commands are not accepted from a page of another web site, nor of "
           "another host or port of this one.\n");
  // From the command line there is no browser to fear and nothing to show.
  if (!getenv("REQUEST_METHOD")) return;
  forbid("SQL and POWER commands run only for the receiver's own page and for scripts that say "
         "so; a link opened from outside the page does not run them. A script sends the header "
         "\"X-Requested-With\" with any value (curl -H 'X-Requested-With: curl'); on the "
         "receiver's page, reload it and try again.\n");
}
