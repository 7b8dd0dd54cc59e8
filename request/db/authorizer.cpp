// The authorizer over the SQL command's statements.
//
// The SQL command runs statements that arrive over HTTP. They may read and
// change the channel database's data (the front end's console does), but
// must not reach other files, load code, or change how the engine trusts
// or stores the file.
#include "db/authorizer.h"

#include <sqlite3.h>
#include <strings.h>

#include "exit/connection.h"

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

void guard_statements(Statements whose) {
  sqlite3_set_authorizer(db, whose == Statements::callers ? authorize : nullptr, nullptr);
}
