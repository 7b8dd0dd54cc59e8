// Faults of the test variant of `request` (request_faults, never released):
// one chosen call into the engine's I/O or one chosen allocation fails, so
// that a test can walk a request through every point where the world may
// fail it.
//
// REQUEST_FAULT="KIND N" picks the fault; from the N-th counted call on
// (the N-th only, unless KIND says "persistent"):
//   io N          a read, write, truncate, sync, file size, lock or unlock
//                 of any file of the engine fails with its I/O error
//   io-persistent from the N-th such call on, every one fails (a disk gone)
//   short N       the N-th write writes half its bytes and fails
//   full N        the N-th write writes half its bytes and reports the disk
//                 full
//   sqlite-malloc N   the engine's N-th allocation (or reallocation) fails
//   new N         the program's N-th operator new fails
// When the fault strikes, a line "hit" is appended to REQUEST_FAULT_LOG, so
// that the test knows when N has passed the request's last such call.
//
// The VFS goes on top of whatever VFS is the default when
// inject_io_faults() runs (main calls it after its own set-up), and
// forwards everything to it.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum class Kind { none, io, io_persistent, short_write, full, sqlite_malloc, op_new };

Kind kind = Kind::none;
long target = 0;
long io_calls = 0, write_calls = 0, sqlite_allocs = 0, new_calls = 0;
bool parsed = false;

// Reads REQUEST_FAULT once. getenv only: this runs inside operator new.
void parse() {
  if (parsed) return;
  parsed = true;
  const char *fault = getenv("REQUEST_FAULT");
  if (!fault) return;
  static const struct {
    const char *name;
    Kind kind;
  } kinds[] = {{"io ", Kind::io},         {"io-persistent ", Kind::io_persistent},
               {"short ", Kind::short_write}, {"full ", Kind::full},
               {"sqlite-malloc ", Kind::sqlite_malloc}, {"new ", Kind::op_new}};
  for (const auto &k : kinds) {
    const size_t n = strlen(k.name);
    if (strncmp(fault, k.name, n) == 0) {
      kind = k.kind;
      target = atol(fault + n);
    }
  }
}

// Notes that the fault struck; raw system calls, no allocation.
void log_hit() {
  const char *path = getenv("REQUEST_FAULT_LOG");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, "hit\n", 4);
  close(fd);
}

// Counts one call of `k`'s kind in `count`; true when this one fails.
bool strikes(Kind k, long &count) {
  parse();
  if (kind != k && !(k == Kind::io && kind == Kind::io_persistent)) return false;
  ++count;
  const bool hit = kind == Kind::io_persistent ? count >= target : count == target;
  if (hit) log_hit();
  return hit;
}

// ---- the VFS -------------------------------------------------------------

sqlite3_vfs *base = nullptr;  // the default VFS found at registration

// Our file, followed in the same block by the base VFS's file.
struct File {
  sqlite3_file head;
  sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

File *as_file(sqlite3_file *f) { return reinterpret_cast<File *>(f); }
sqlite3_file *real_of(sqlite3_file *f) { return as_file(f)->real(); }

bool io_fails() { return strikes(Kind::io, io_calls); }

int x_close(sqlite3_file *f) { return real_of(f)->pMethods->xClose(real_of(f)); }

int x_read(sqlite3_file *f, void *p, int n, sqlite3_int64 off) {
  if (io_fails()) return SQLITE_IOERR_READ;
  return real_of(f)->pMethods->xRead(real_of(f), p, n, off);
}

int x_write(sqlite3_file *f, const void *p, int n, sqlite3_int64 off) {
  if (io_fails()) return SQLITE_IOERR_WRITE;
  const bool cut_short = strikes(Kind::short_write, write_calls);
  const bool full = strikes(Kind::full, write_calls);
  if (cut_short || full) {
    // Half of it reaches the file, as on a disk that fills or fails
    // midway.
    real_of(f)->pMethods->xWrite(real_of(f), p, n / 2, off);
    return full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  }
  return real_of(f)->pMethods->xWrite(real_of(f), p, n, off);
}

int x_truncate(sqlite3_file *f, sqlite3_int64 size) {
  if (io_fails()) return SQLITE_IOERR_TRUNCATE;
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}

int x_sync(sqlite3_file *f, int flags) {
  if (io_fails()) return SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}

int x_file_size(sqlite3_file *f, sqlite3_int64 *size) {
  if (io_fails()) return SQLITE_IOERR_FSTAT;
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}

int x_lock(sqlite3_file *f, int level) {
  if (io_fails()) return SQLITE_IOERR_LOCK;
  return real_of(f)->pMethods->xLock(real_of(f), level);
}

int x_unlock(sqlite3_file *f, int level) {
  if (io_fails()) return SQLITE_IOERR_UNLOCK;
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}

int x_check_reserved_lock(sqlite3_file *f, int *out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}

int x_file_control(sqlite3_file *f, int op, void *arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}

int x_sector_size(sqlite3_file *f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }

int x_device_characteristics(sqlite3_file *f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}

int x_shm_map(sqlite3_file *f, int pg, int sz, int extend, void volatile **pp) {
  sqlite3_file *r = real_of(f);
  return r->pMethods->iVersion >= 2 ? r->pMethods->xShmMap(r, pg, sz, extend, pp)
                                    : SQLITE_IOERR_SHMMAP;
}

int x_shm_lock(sqlite3_file *f, int offset, int n, int flags) {
  sqlite3_file *r = real_of(f);
  return r->pMethods->iVersion >= 2 ? r->pMethods->xShmLock(r, offset, n, flags)
                                    : SQLITE_IOERR_SHMLOCK;
}

void x_shm_barrier(sqlite3_file *f) {
  sqlite3_file *r = real_of(f);
  if (r->pMethods->iVersion >= 2) r->pMethods->xShmBarrier(r);
}

int x_shm_unmap(sqlite3_file *f, int del) {
  sqlite3_file *r = real_of(f);
  return r->pMethods->iVersion >= 2 ? r->pMethods->xShmUnmap(r, del) : SQLITE_OK;
}

// No memory-mapped pages: every read goes through xRead, where it can fail.
int x_fetch(sqlite3_file *, sqlite3_int64, int, void **pp) {
  *pp = nullptr;
  return SQLITE_OK;
}

int x_unfetch(sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; }

const sqlite3_io_methods methods = {
    3,          x_close,      x_read,          x_write,           x_truncate,
    x_sync,     x_file_size,  x_lock,          x_unlock,          x_check_reserved_lock,
    x_file_control, x_sector_size, x_device_characteristics, x_shm_map, x_shm_lock,
    x_shm_barrier, x_shm_unmap, x_fetch,     x_unfetch,
};

int v_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out_flags) {
  File *ff = as_file(f);
  ff->head.pMethods = nullptr;
  const int rc = base->xOpen(base, name, ff->real(), flags, out_flags);
  if (rc != SQLITE_OK) {
    // The engine closes only a file whose methods are set.
    if (ff->real()->pMethods) ff->real()->pMethods->xClose(ff->real());
    return rc;
  }
  ff->head.pMethods = &methods;
  return SQLITE_OK;
}

int v_delete(sqlite3_vfs *, const char *name, int sync_dir) {
  return base->xDelete(base, name, sync_dir);
}
int v_access(sqlite3_vfs *, const char *name, int flags, int *out) {
  return base->xAccess(base, name, flags, out);
}
int v_full_pathname(sqlite3_vfs *, const char *name, int n, char *out) {
  return base->xFullPathname(base, name, n, out);
}
void *v_dl_open(sqlite3_vfs *, const char *) { return nullptr; }
void v_dl_error(sqlite3_vfs *, int n, char *out) {
  if (n > 0) out[0] = '\0';
}
void (*v_dl_sym(sqlite3_vfs *, void *, const char *))(void) { return nullptr; }
void v_dl_close(sqlite3_vfs *, void *) {}
int v_randomness(sqlite3_vfs *, int n, char *out) { return base->xRandomness(base, n, out); }
int v_sleep(sqlite3_vfs *, int us) { return base->xSleep(base, us); }
int v_current_time(sqlite3_vfs *, double *t) { return base->xCurrentTime(base, t); }
int v_get_last_error(sqlite3_vfs *, int n, char *out) {
  return base->xGetLastError ? base->xGetLastError(base, n, out) : 0;
}
int v_current_time_int64(sqlite3_vfs *, sqlite3_int64 *t) {
  return base->iVersion >= 2 && base->xCurrentTimeInt64 ? base->xCurrentTimeInt64(base, t)
                                                        : SQLITE_ERROR;
}

sqlite3_vfs vfs = {};

// ---- the engine's allocator ----------------------------------------------

sqlite3_mem_methods engine_mem = {};

void *m_malloc(int n) {
  return strikes(Kind::sqlite_malloc, sqlite_allocs) ? nullptr : engine_mem.xMalloc(n);
}
void *m_realloc(void *p, int n) {
  return strikes(Kind::sqlite_malloc, sqlite_allocs) ? nullptr : engine_mem.xRealloc(p, n);
}
void m_free(void *p) { engine_mem.xFree(p); }
int m_size(void *p) { return engine_mem.xSize(p); }
int m_roundup(int n) { return engine_mem.xRoundup(n); }
int m_init(void *p) { return engine_mem.xInit(p); }
void m_shutdown(void *p) { engine_mem.xShutdown(p); }

}  // namespace

// Before the engine starts: its allocator can only be swapped then.
void inject_allocation_faults() {
  sqlite3_config(SQLITE_CONFIG_GETMALLOC, &engine_mem);
  static sqlite3_mem_methods counted = {m_malloc, m_free,   m_realloc, m_size,
                                        m_roundup, m_init, m_shutdown, nullptr};
  sqlite3_config(SQLITE_CONFIG_MALLOC, &counted);
}

void inject_io_faults() {
  base = sqlite3_vfs_find(nullptr);
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
  vfs.mxPathname = base->mxPathname;
  vfs.zName = "faults";
  vfs.xOpen = v_open;
  vfs.xDelete = v_delete;
  vfs.xAccess = v_access;
  vfs.xFullPathname = v_full_pathname;
  vfs.xDlOpen = v_dl_open;
  vfs.xDlError = v_dl_error;
  vfs.xDlSym = v_dl_sym;
  vfs.xDlClose = v_dl_close;
  vfs.xRandomness = v_randomness;
  vfs.xSleep = v_sleep;
  vfs.xCurrentTime = v_current_time;
  vfs.xGetLastError = v_get_last_error;
  vfs.xCurrentTimeInt64 = v_current_time_int64;
  sqlite3_vfs_register(&vfs, 1);
}

// ---- the program's own allocations ---------------------------------------

// As the C++ library's: a failure calls the new handler (the program's ends
// the request) until memory comes or there is none.
void *operator new(size_t n) {
  for (;;) {
    void *p = strikes(Kind::op_new, new_calls) ? nullptr : malloc(n ? n : 1);
    if (p) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}
void *operator new[](size_t n) { return ::operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](size_t n, const std::nothrow_t &) noexcept {
  return ::operator new(n, std::nothrow);
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
