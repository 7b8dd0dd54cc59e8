// The bound on the temporary files of one request.
#pragma once

// Makes every temporary file the engine opens (sorts, GROUP BY, DISTINCT,
// temporary tables, statement journals) count against limits.temp_bytes,
// all of them together: a write past it fails with SQLITE_FULL, which ends
// the statement with "database or disk is full" and rolls it back. Call
// once, before the connection is opened; the databases' own files are
// opened as they would be without the bound. A database's rollback journal or write-ahead log
// may grow by limits.growth_bytes beyond its size when opened, past it the
// same way.
void bound_temp_storage();
