// The bounds on the database engine.
//
// The SQL command runs statements that arrive over HTTP. They may read and
// change the channel database's data (the front end's console does), but
// must not make the engine trust a damaged schema, or take more memory
// than the receiver has.
#include "db/engine_bounds.h"

#include <sqlite3.h>

#include "exit/connection.h"
#include "request_limits.h"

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
