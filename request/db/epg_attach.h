// The EPG database, a file of its own that the main application writes,
// attached to the connection under the name `epg` when a command reads it.
#pragma once

// Attaches the database at `path` as `epg` through run_sql. Returns
// SQLITE_OK, or the engine's code of the failed attach (the name `epg`
// already in use included; sql_failure_message of run_sql.h gives its
// words).
int attach_epg_database(const char *path);
