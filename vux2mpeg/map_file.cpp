// Seek maps as files: the builder with its lock and the folder's bound,
// and the conversion of a byte range from a map's entry.
#include "map_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/cloexec.h"
#include "seek_map.h"
#include "writer.h"

namespace vux {

namespace {

using seekmap::Entry;
using seekmap::Header;
using seekmap::Identity;

// Entries wait here before they go to the map file: 1,820 of them.
constexpr size_t ENTRY_BUFFER = 64 * 1024;

// The map file being written: entries behind the room left for the header.
struct MapWriter {
  int fd;
  uint8_t buf[ENTRY_BUFFER];
  size_t fill;
  uint32_t entries;
  bool failed;
};

bool pwrite_all(int fd, const uint8_t *p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

bool pread_all(int fd, uint8_t *p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
    at += r;
  }
  return true;
}

void flush_entries(MapWriter *w) {
  off_t at = off_t(seekmap::MAP_HEADER_SIZE) +
             off_t(w->entries - w->fill / seekmap::MAP_ENTRY_SIZE) * off_t(seekmap::MAP_ENTRY_SIZE);
  if (!w->failed && w->fill > 0 && !pwrite_all(w->fd, w->buf, w->fill, at)) w->failed = true;
  w->fill = 0;
}

void add_entry(void *ctx, const Entry &e) {
  auto *w = static_cast<MapWriter *>(ctx);
  if (w->entries == seekmap::MAP_MAX_ENTRIES) return;  // the spacing keeps below it
  seekmap::put_entry(w->buf + w->fill, e);
  w->fill += seekmap::MAP_ENTRY_SIZE;
  w->entries++;
  if (w->fill + seekmap::MAP_ENTRY_SIZE > sizeof w->buf) flush_entries(w);
}

// Blocks between entries for a recording of `size` bytes: the least
// spacing that keeps its map within MAP_MAX_ENTRIES (counting blocks of
// the smaller size, so never too few).
uint32_t spacing_for(uint64_t size) {
  uint64_t blocks = size / BLOCK_SIZE_SHORT + 1;
  uint64_t need = (blocks + seekmap::MAP_MAX_ENTRIES - 2) / (seekmap::MAP_MAX_ENTRIES - 1);
  return uint32_t(std::max<uint64_t>(seekmap::MAP_SPACING_BLOCKS, need));
}

// True when the map at `path` is valid for the recording `file`.
bool map_valid(const char *path, const Identity &file) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t raw[seekmap::MAP_HEADER_SIZE];
  struct stat st;
  Header h;
  bool ok = fstat(fd, &st) == 0 && pread_all(fd, raw, sizeof raw, 0) &&
            seekmap::read_header(raw, sizeof raw, &h) &&
            seekmap::header_fits(h, file, uint64_t(st.st_size));
  close(fd);
  return ok;
}

// One map of the folder, for the eviction.
struct MapFile {
  char name[seekmap::MAP_NAME_MAX];
  int64_t used;  // modification time: the last use
  uint64_t bytes;
};

// The most maps the eviction looks at in one pass; a folder holds
// MAP_FOLDER_MAX_FILES of them and a few being built.
constexpr size_t EVICT_SCAN_MAX = 4 * seekmap::MAP_FOLDER_MAX_FILES;

// A map being built that nobody has touched for this long was left by a
// builder that died (its lock went with it); its recording may be gone.
constexpr time_t ABANDONED_SECONDS = 24 * 3600;

// Removes the unfinished map `name` of the folder `dirfd` when it is old
// and no builder holds its lock.
void remove_abandoned(int dirfd, const char *name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode) ||
      st.st_mtime > time(nullptr) - ABANDONED_SECONDS)
    return;
  int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd, name, 0);
  close(fd);
}

// Removes the maps of `folder` used longest ago (never `keep`) while it
// holds more than MAP_FOLDER_MAX_FILES maps or MAP_FOLDER_MAX_BYTES bytes.
void evict(const char *folder, const char *keep) {
  int dirfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return;
  DIR *dir = fdopendir(dirfd);
  if (!dir) {
    close(dirfd);
    return;
  }
  static MapFile maps[EVICT_SCAN_MAX];
  size_t n = 0;
  uint64_t bytes = 0;
  while (dirent *d = readdir(dir)) {
    size_t len = strlen(d->d_name);
    if (len > 5 && strcmp(d->d_name + len - 5, ".part") == 0) {
      remove_abandoned(dirfd, d->d_name);
      continue;
    }
    if (len < 5 || len >= seekmap::MAP_NAME_MAX || strcmp(d->d_name + len - 4, ".map") != 0)
      continue;
    struct stat st;
    if (fstatat(dirfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode)) continue;
    bytes += uint64_t(st.st_size);
    if (n == EVICT_SCAN_MAX) continue;
    memcpy(maps[n].name, d->d_name, len + 1);
    maps[n].used = int64_t(st.st_mtime);
    maps[n].bytes = uint64_t(st.st_size);
    n++;
  }
  std::sort(maps, maps + n, [](const MapFile &a, const MapFile &b) { return a.used < b.used; });
  size_t count = n;
  for (size_t i = 0; i < n && (count > seekmap::MAP_FOLDER_MAX_FILES ||
                               bytes > seekmap::MAP_FOLDER_MAX_BYTES); i++) {
    if (strcmp(maps[i].name, keep) == 0) continue;
    if (unlinkat(dirfd, maps[i].name, 0) == 0) {
      count--;
      bytes -= maps[i].bytes;
    }
  }
  closedir(dir);
}

// Lowers the builder beneath the receiver's own work: it reads a whole
// recording at the disk's pace while recordings are being made.
void run_humbly() {
  (void)!nice(10);
#ifdef SYS_ioprio_set
  // Best-effort class, lowest level: served after everyone else but never
  // starved (the idle class could wait for as long as a recording runs).
  constexpr int IOPRIO_WHO_PROCESS = 1, IOPRIO_CLASS_BE = 2, IOPRIO_CLASS_SHIFT = 13;
  syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_CLASS_BE << IOPRIO_CLASS_SHIFT | 7);
#endif
}

// Moves the build into a child of its own session, away from the program
// that started it (which may end at once, as a web server's CGI does).
// Returns true in the child; in the parent it ends the process with 0.
bool detach_build() {
  pid_t pid = fork();
  if (pid < 0) return true;  // no child: build here, in the foreground
  if (pid > 0) _exit(0);
  setsid();
  // The starter waits for its pipe to end: nothing more goes there.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  return true;
}

// The map of the recording on `in_fd` (identity `file`) into the locked,
// empty file `part`. 0, or 1 with the reason said.
int write_map(int in_fd, int part, const Identity &file, const Buffers &bufs) {
  static MapWriter w;
  w.fd = part;
  w.fill = 0;
  w.entries = 0;
  w.failed = false;
  Header h{seekmap::MAP_FORMAT, seekmap::OUTPUT_RULES, file, 0, 0, 0, spacing_for(file.size)};
  Checkpoints points{h.spacing, add_entry, &w};
  FileAt at{in_fd, 0};
  Source in = file_source(&at);
  if (measure(&in, bufs, points, &h.length, &h.block_size) != 0) return 1;
  // An input without a whole first header: one entry, no stream.
  if (h.block_size == 0) h.block_size = BLOCK_SIZE_SHORT;
  flush_entries(&w);
  h.entries = w.entries;
  struct stat after;
  if (fstat(in_fd, &after) < 0 || !seekmap::same_identity(seekmap::identity_of(after), file)) {
    fprintf(stderr, "vux2mpeg: the recording changed while its seek map was made\n");
    return 1;
  }
  uint8_t raw[seekmap::MAP_HEADER_SIZE];
  seekmap::put_header(raw, h);
  if (w.failed || !pwrite_all(part, raw, sizeof raw, 0)) {
    perror("vux2mpeg: seek map write");
    return 1;
  }
  return 0;
}

// The folder part of `path` into `out` (at most `cap` bytes with its NUL),
// and the name behind it. "." for a path without a '/'.
const char *split_path(const char *path, char *out, size_t cap) {
  const char *slash = strrchr(path, '/');
  size_t len = slash ? size_t(slash - path) : 0;
  if (!slash) {
    snprintf(out, cap, ".");
    return path;
  }
  if (len == 0) len = 1;  // "/name"
  if (len >= cap) len = cap - 1;
  memcpy(out, path, len);
  out[len] = '\0';
  return slash + 1;
}

// Bytes of the stream relative to an entry, cut to the wanted range: the
// first `skip` are dropped, the next `count` go to `fd`; the recording is
// checked against the map's identity before each write.
struct RangeSink {
  int fd, in_fd;
  Identity file;
  uint64_t pos, skip, count, sent;
};

ssize_t range_write(void *ctx, const void *buf, size_t n) {
  auto *r = static_cast<RangeSink *>(ctx);
  uint64_t from = r->pos, to = r->pos + n;
  r->pos = to;
  uint64_t lo = std::max(from, r->skip), hi = std::min(to, r->skip + r->count);
  if (lo >= hi) return ssize_t(n);
  struct stat st;
  if (fstat(r->in_fd, &st) < 0 || !seekmap::same_identity(seekmap::identity_of(st), r->file)) {
    fprintf(stderr, "vux2mpeg: the recording changed while it was served; output ended short\n");
    errno = ESTALE;
    return -1;
  }
  const uint8_t *p = static_cast<const uint8_t *>(buf) + (lo - from);
  size_t left = size_t(hi - lo);
  while (left > 0) {
    ssize_t w = write(r->fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return -1;
    }
    p += w;
    left -= size_t(w);
    r->sent += uint64_t(w);
  }
  return ssize_t(n);
}

}  // namespace

int build_map(int in_fd, const char *map_path, bool detach, const Buffers &bufs) {
  struct stat st;
  if (fstat(in_fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "vux2mpeg: a seek map is made of a regular file only\n");
    return 1;
  }
  const Identity file = seekmap::identity_of(st);
  char part_path[4096], folder[4096];
  if (snprintf(part_path, sizeof part_path, "%s.part", map_path) >= int(sizeof part_path)) {
    fprintf(stderr, "vux2mpeg: the seek map's path is too long\n");
    return 3;
  }
  int part = keep_from_children(
      open(part_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (part < 0) {
    fprintf(stderr, "vux2mpeg: cannot make the seek map %s (%s)\n", part_path, strerror(errno));
    return 3;
  }
  // The lock goes with the open file, also into a detached child; it ends
  // with the last holder, so a builder that dies leaves no lock behind.
  if (flock(part, LOCK_EX | LOCK_NB) < 0) {
    close(part);
    return 0;  // another builder is at it
  }
  // A builder that got the lock after another one finished finds its map.
  if (map_valid(map_path, file)) {
    unlink(part_path);
    close(part);
    return 0;
  }
  if (detach && detach_build()) run_humbly();
  int status = ftruncate(part, 0) == 0 ? write_map(in_fd, part, file, bufs) : 1;
  if (status == 0 && rename(part_path, map_path) < 0) {
    perror("vux2mpeg: seek map rename");
    status = 1;
  }
  if (status != 0) unlink(part_path);
  close(part);
  if (status == 0) {
    const char *name = split_path(map_path, folder, sizeof folder);
    evict(folder, name);
  }
  return status;
}

int convert_range(int in_fd, int out_fd, const char *map_path, uint64_t first, uint64_t last,
                  const Buffers &bufs) {
  int map = open(map_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (map < 0) {
    fprintf(stderr, "vux2mpeg: cannot open the seek map %s (%s)\n", map_path, strerror(errno));
    return 3;
  }
  uint8_t raw[seekmap::MAP_HEADER_SIZE];
  struct stat mst, ist;
  Header h;
  if (fstat(map, &mst) < 0 || fstat(in_fd, &ist) < 0 || !pread_all(map, raw, sizeof raw, 0) ||
      !seekmap::read_header(raw, sizeof raw, &h) ||
      !seekmap::header_fits(h, seekmap::identity_of(ist), uint64_t(mst.st_size))) {
    fprintf(stderr, "vux2mpeg: the seek map does not describe this recording\n");
    close(map);
    return 1;
  }
  if (first > last || last >= h.length) {
    fprintf(stderr, "vux2mpeg: bytes %llu-%llu lie beyond the stream's %llu\n",
            (unsigned long long)first, (unsigned long long)last, (unsigned long long)h.length);
    close(map);
    return 1;
  }
  // The latest entry at or before `first`: entries go up with their offsets.
  uint8_t at[seekmap::MAP_ENTRY_SIZE];
  uint32_t lo = 0, hi = h.entries;  // entry lo starts at or before `first`
  Entry e{};
  bool ok = true;
  while (ok && hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    ok = pread_all(map, at, sizeof at,
                   off_t(seekmap::MAP_HEADER_SIZE) + off_t(mid) * off_t(seekmap::MAP_ENTRY_SIZE));
    if (ok && seekmap::read_entry(at).out <= first) lo = mid;
    else hi = mid;
  }
  ok = ok && pread_all(map, at, sizeof at,
                       off_t(seekmap::MAP_HEADER_SIZE) + off_t(lo) * off_t(seekmap::MAP_ENTRY_SIZE));
  close(map);
  if (ok) e = seekmap::read_entry(at);
  if (!ok || e.out > first) {
    fprintf(stderr, "vux2mpeg: the seek map cannot be read\n");
    return 1;
  }
  RangeSink sink{out_fd, in_fd, h.file, 0, first - e.out, last - first + 1, 0};
  static PsOutput out;
  init_output(&out, Sink{range_write, &sink});
  FileAt from{in_fd, uint64_t(first_block_read(e)) * h.block_size};
  Source in = file_source(&from);
  int status = convert_from(&in, &out, bufs, h.block_size, e, sink.skip + sink.count);
  if (status == 0 && sink.sent != sink.count) {
    fprintf(stderr, "vux2mpeg: the stream ended %llu bytes short of its seek map\n",
            (unsigned long long)(sink.count - sink.sent));
    status = 1;
  }
  return status;
}

}  // namespace vux
