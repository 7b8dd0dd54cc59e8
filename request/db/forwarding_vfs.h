// A file system layer of the engine over another one, that hands every
// call on to it unless the layer says otherwise: the base of the layers
// that count or fail some calls (the bound on temporary storage, the fault
// injection of the test variant). Here rather than in the programs' shared
// base because it needs SQLite, which only request links.
//
// A layer's file is a ForwardedFile (followed by the layer's own fields)
// and, in the same block of szOsFile bytes, the wrapped layer's file at an
// aligned offset: the engine allocates one block per open file.
#pragma once

#include <sqlite3.h>

#include <cstddef>

struct ForwardedFile {
  sqlite3_file base;       // pMethods: the layer's methods once open
  sqlite3_file *wrapped;   // the wrapped layer's file, in the same block
};

// Where the wrapped file starts in the block of a layer whose file type
// (ForwardedFile first) is `size` bytes: past it, aligned for any field.
constexpr int forwarded_offset(size_t size) {
  return static_cast<int>((size + 7) & ~static_cast<size_t>(7));
}

inline sqlite3_file *wrapped_file(sqlite3_file *f) {
  return reinterpret_cast<ForwardedFile *>(f)->wrapped;
}

// Methods of iVersion `version` (1 to 3) that forward every call to the
// wrapped file; a layer copies them and replaces the calls it handles.
// The shared-memory calls fail and a page fetch maps nothing where the
// wrapped file's methods are of an older version.
sqlite3_io_methods forwarding_methods(int version);

// Opens the wrapped file of `f` (a block of the layer's szOsFile) through
// `wrapped_vfs`, `offset` bytes into the block. Returns the wrapped layer's
// result; on success the caller sets f->pMethods. On failure nothing is
// left open and f->pMethods is null, so that the engine closes nothing.
int forwarded_open(sqlite3_vfs *wrapped_vfs, int offset, const char *name, sqlite3_file *f,
                   int flags, int *out_flags);

// Fills `vfs` as a copy of `wrapped` named `name`, whose files are
// `file_size` bytes of the layer's own (ForwardedFile first) before the
// wrapped file, opened by `open`. Every other call is the wrapped layer's
// own function, which reads from the copy only the fields copied with it.
void forwarding_vfs(sqlite3_vfs &vfs, const sqlite3_vfs &wrapped, const char *name,
                    size_t file_size,
                    int (*open)(sqlite3_vfs *, const char *, sqlite3_file *, int, int *));
