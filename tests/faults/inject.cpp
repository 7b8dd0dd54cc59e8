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
// forwards everything else to it.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "db/forwarding_vfs.h"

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

sqlite3_file *real_of(sqlite3_file *f) { return wrapped_file(f); }

bool io_fails() { return strikes(Kind::io, io_calls); }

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

// No memory-mapped pages: every read goes through xRead, where it can fail.
int x_fetch(sqlite3_file *, sqlite3_int64, int, void **pp) {
  *pp = nullptr;
  return SQLITE_OK;
}

int x_unfetch(sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; }

const sqlite3_io_methods methods = [] {
  sqlite3_io_methods m = forwarding_methods(3);
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xFetch = x_fetch;
  m.xUnfetch = x_unfetch;
  return m;
}();

int v_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *out_flags) {
  const int rc =
      forwarded_open(base, forwarded_offset(sizeof(ForwardedFile)), name, f, flags, out_flags);
  if (rc == SQLITE_OK) f->pMethods = &methods;
  return rc;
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
  forwarding_vfs(vfs, *base, "faults", sizeof(ForwardedFile), v_open);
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
