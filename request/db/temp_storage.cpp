// A file system layer over the engine's default one that counts the bytes
// of temporary files, and of the databases' journals and write-ahead logs.
//
// The engine spills sorts and temporary tables to files of its own, as
// large as the statement asks: one statement of the SQL command could fill
// the disk, or the memory where the temporary directory is a RAM disk.
// Beside a database, a rollback journal takes as much as the statement
// changes of it, and a write-ahead log that a reader keeps from being
// reset grows with every commit. The layer hands the databases' own files
// to the default layer untouched; a temporary file, a journal or a log gets
// a small wrapper whose writes and truncations keep count.
#include "db/temp_storage.h"

#include <sqlite3.h>

#include "db/forwarding_vfs.h"
#include "request_limits.h"

namespace {

constexpr int TEMP_FLAGS = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                           SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;
// Files beside a database that grow with what the request writes to it.
constexpr int BESIDE_FLAGS = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;

// The wrapper; the default layer's own file follows it in the same block.
struct TempFile {
  ForwardedFile base;
  sqlite3_int64 size;  // the end of the furthest byte written, as counted
  sqlite3_int64 start;  // a journal's or log's size when it was opened
};

sqlite3_vfs *real_vfs = nullptr;
sqlite3_vfs capped_vfs;
sqlite3_int64 temp_bytes = 0;  // all temporary files of the process

sqlite3_file *real(sqlite3_file *f) { return wrapped_file(f); }

// Counts a file's new size; false when it would take the total past the
// limit (nothing counted then).
bool resize(sqlite3_file *f, sqlite3_int64 size) {
  TempFile *t = reinterpret_cast<TempFile *>(f);
  const sqlite3_int64 total = temp_bytes - t->size + size;
  if (size > t->size && total > limits.temp_bytes) return false;
  temp_bytes = total;
  t->size = size;
  return true;
}

// A journal or log may grow by limits.growth_bytes beyond its size at the
// open: the same bound as its database's own growth (sql_command.cpp), so
// that a request adds at most twice that beside each database.
bool beside_resize(sqlite3_file *f, sqlite3_int64 size) {
  TempFile *t = reinterpret_cast<TempFile *>(f);
  if (size > t->size && size - t->start > limits.growth_bytes) return false;
  t->size = size;
  return true;
}

int beside_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off) {
  TempFile *t = reinterpret_cast<TempFile *>(f);
  if (off + n > t->size && !beside_resize(f, off + n)) return SQLITE_FULL;
  return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int beside_truncate(sqlite3_file *f, sqlite3_int64 size) {
  TempFile *t = reinterpret_cast<TempFile *>(f);
  if (size < t->size) t->size = size;
  return real(f)->pMethods->xTruncate(real(f), size);
}

int temp_close(sqlite3_file *f) {
  resize(f, 0);
  return real(f)->pMethods->xClose(real(f));
}
int temp_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off) {
  TempFile *t = reinterpret_cast<TempFile *>(f);
  if (off + n > t->size && !resize(f, off + n)) return SQLITE_FULL;
  return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int temp_truncate(sqlite3_file *f, sqlite3_int64 size) {
  TempFile *t = reinterpret_cast<TempFile *>(f);
  if (size < t->size) resize(f, size);
  return real(f)->pMethods->xTruncate(real(f), size);
}

// Version 1: a temporary file is never shared or mapped into memory.
const sqlite3_io_methods TEMP_METHODS = [] {
  sqlite3_io_methods m = forwarding_methods(1);
  m.xClose = temp_close;
  m.xWrite = temp_write;
  m.xTruncate = temp_truncate;
  return m;
}();

// The same for a journal or a log: each counted on its own. A log is
// shared with other connections through the database's own file, never
// through its own: these methods suffice.
const sqlite3_io_methods BESIDE_METHODS = [] {
  sqlite3_io_methods m = forwarding_methods(1);
  m.xWrite = beside_write;
  m.xTruncate = beside_truncate;
  return m;
}();

int capped_open(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *out_flags) {
  const bool beside = flags & BESIDE_FLAGS;
  if (!beside && !(flags & TEMP_FLAGS))
    return real_vfs->xOpen(real_vfs, name, f, flags, out_flags);
  TempFile *t = reinterpret_cast<TempFile *>(f);
  t->size = t->start = 0;
  int rc = forwarded_open(real_vfs, forwarded_offset(sizeof(TempFile)), name, f, flags,
                          out_flags);
  if (rc == SQLITE_OK && beside) {
    rc = real(f)->pMethods->xFileSize(real(f), &t->start);
    t->size = t->start;
    if (rc != SQLITE_OK) real(f)->pMethods->xClose(real(f));
  }
  if (rc != SQLITE_OK) return rc;
  t->base.base.pMethods = beside ? &BESIDE_METHODS : &TEMP_METHODS;
  return SQLITE_OK;
}

}  // namespace

void bound_temp_storage() {
  real_vfs = sqlite3_vfs_find(nullptr);
  if (!real_vfs) return;
  // Everything but the opening and the size of a file is the default
  // layer's own; those functions read from the layer they are given only
  // the fields copied with them.
  forwarding_vfs(capped_vfs, *real_vfs, "capped-temp", sizeof(TempFile), capped_open);
  sqlite3_vfs_register(&capped_vfs, 1);
}
