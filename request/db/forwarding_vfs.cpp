// Forwarding every call of a file system layer to the one it wraps.
#include "db/forwarding_vfs.h"

namespace {

// Each forwarder calls through the wrapped file's own methods table, passing the wrapped file, so
// the layer's table is never entered again and no call loops back into the layer.
const sqlite3_io_methods *of(sqlite3_file *f) { return wrapped_file(f)->pMethods; }

int f_close(sqlite3_file *f) { return of(f)->xClose(wrapped_file(f)); }
int f_read(sqlite3_file *f, void *buf, int n, sqlite3_int64 off) {
  return of(f)->xRead(wrapped_file(f), buf, n, off);
}
int f_write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off) {
  return of(f)->xWrite(wrapped_file(f), buf, n, off);
}
int f_truncate(sqlite3_file *f, sqlite3_int64 size) {
  return of(f)->xTruncate(wrapped_file(f), size);
}
int f_sync(sqlite3_file *f, int flags) { return of(f)->xSync(wrapped_file(f), flags); }
int f_file_size(sqlite3_file *f, sqlite3_int64 *size) {
  return of(f)->xFileSize(wrapped_file(f), size);
}
int f_lock(sqlite3_file *f, int level) { return of(f)->xLock(wrapped_file(f), level); }
int f_unlock(sqlite3_file *f, int level) { return of(f)->xUnlock(wrapped_file(f), level); }
int f_check_reserved(sqlite3_file *f, int *out) {
  return of(f)->xCheckReservedLock(wrapped_file(f), out);
}
int f_file_control(sqlite3_file *f, int op, void *arg) {
  return of(f)->xFileControl(wrapped_file(f), op, arg);
}
int f_sector_size(sqlite3_file *f) { return of(f)->xSectorSize(wrapped_file(f)); }
int f_device(sqlite3_file *f) { return of(f)->xDeviceCharacteristics(wrapped_file(f)); }

// The wrapped methods' iVersion is checked on every call, because a layer whose table is version 2
// or 3 may wrap a file whose methods are version 1. Then mapping and locking fail with the
// engine's shared-memory I/O codes, and unmapping returns SQLITE_OK having done nothing.
int f_shm_map(sqlite3_file *f, int pg, int sz, int extend, void volatile **pp) {
  return of(f)->iVersion >= 2 ? of(f)->xShmMap(wrapped_file(f), pg, sz, extend, pp)
                              : SQLITE_IOERR_SHMMAP;
}
int f_shm_lock(sqlite3_file *f, int offset, int n, int flags) {
  return of(f)->iVersion >= 2 ? of(f)->xShmLock(wrapped_file(f), offset, n, flags)
                              : SQLITE_IOERR_SHMLOCK;
}
void f_shm_barrier(sqlite3_file *f) {
  if (of(f)->iVersion >= 2) of(f)->xShmBarrier(wrapped_file(f));
}
int f_shm_unmap(sqlite3_file *f, int del) {
  return of(f)->iVersion >= 2 ? of(f)->xShmUnmap(wrapped_file(f), del) : SQLITE_OK;
}
// A null mapping with SQLITE_OK tells the engine that no page was mapped, so it reads that page
// through xRead instead.
int f_fetch(sqlite3_file *f, sqlite3_int64 off, int n, void **pp) {
  if (of(f)->iVersion >= 3) return of(f)->xFetch(wrapped_file(f), off, n, pp);
  *pp = nullptr;
  return SQLITE_OK;
}
int f_unfetch(sqlite3_file *f, sqlite3_int64 off, void *p) {
  return of(f)->iVersion >= 3 ? of(f)->xUnfetch(wrapped_file(f), off, p) : SQLITE_OK;
}

}  // namespace

sqlite3_io_methods forwarding_methods(int version) {
  // The fields are filled in sqlite3_io_methods order. The six newer entries start null, so a
  // version-1 table holds no shared-memory or fetch calls.
  sqlite3_io_methods m = {version,  f_close,        f_read,        f_write,     f_truncate,
                          f_sync,   f_file_size,    f_lock,        f_unlock,    f_check_reserved,
                          f_file_control, f_sector_size, f_device, nullptr, nullptr,
                          nullptr,  nullptr,        nullptr,       nullptr};
  if (version >= 2) {
    m.xShmMap = f_shm_map;
    m.xShmLock = f_shm_lock;
    m.xShmBarrier = f_shm_barrier;
    m.xShmUnmap = f_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = f_fetch;
    m.xUnfetch = f_unfetch;
  }
  return m;
}

int forwarded_open(sqlite3_vfs *wrapped_vfs, int offset, const char *name, sqlite3_file *f,
                   int flags, int *out_flags) {
  // The cast holds because the layer's file type has ForwardedFile first, at the start of the
  // block.
  ForwardedFile *ff = reinterpret_cast<ForwardedFile *>(f);
  ff->base.pMethods = nullptr;
  // The offset comes from forwarded_offset of the layer's file size. For example, a 20-byte file
  // gives (20 + 7) & ~7 = 24, so the wrapped file starts 8-aligned at byte 24.
  ff->wrapped = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + offset);
  const int rc = wrapped_vfs->xOpen(wrapped_vfs, name, ff->wrapped, flags, out_flags);
  // The engine closes only a file whose methods are set: a wrapped file
  // half opened is closed here.
  if (rc != SQLITE_OK && ff->wrapped->pMethods) ff->wrapped->pMethods->xClose(ff->wrapped);
  return rc;
}

void forwarding_vfs(sqlite3_vfs &vfs, const sqlite3_vfs &wrapped, const char *name,
                    size_t file_size,
                    int (*open)(sqlite3_vfs *, const char *, sqlite3_file *, int, int *)) {
  // Copying the whole struct first leaves every field not set below, such as xDelete, xAccess and
  // pAppData, as the wrapped layer's own.
  vfs = wrapped;
  vfs.zName = name;
  // A pNext copied from `wrapped` would point into the engine's list of registered layers;
  // cleared, the copy carries no link of its own.
  vfs.pNext = nullptr;
  // Each open file's block holds the layer's rounded-up part followed by the wrapped layer's file,
  // for example 24 bytes plus the wrapped layer's szOsFile.
  vfs.szOsFile = forwarded_offset(file_size) + wrapped.szOsFile;
  vfs.xOpen = open;
}
