// Serving one opened recording: the seek map decides between an exact
// length with byte ranges and a stream without a length; the first bytes
// of the conversion are in hand before any header goes out, so that a
// recording that converts to nothing is answered with an error status.
//
// The map of a never-seen recording is made by a converter of its own,
// detached from this request (it must outlive a client that stops after a
// few seconds), while this request streams the recording at once without a
// length: on the receiver a gigabyte takes far longer to read than a player
// waits for its first byte. The next request finds the map and can seek.
#include "serve.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "answer_headers.h"
#include "base/clock.h"
#include "base/cloexec.h"
#include "base/write_all.h"
#include "page_key.h"
#include "refusal.h"
#include "range.h"
#include "relay.h"
#include "seek_map.h"

namespace rec {

namespace {

// The most the first read of the converter's output takes: a pipe's worth.
constexpr size_t FIRST_CHUNK = 64 * 1024;

std::string number(uint64_t v) {
  char s[24];
  snprintf(s, sizeof s, "%" PRIu64, v);
  return s;
}

// An error answer before any byte of the recording: a status, `extra`
// header lines (CRLF each) and a one-line text. Returns 1, the exit status.
// Written as the front door writes its refusals.
int answer_error(const char *status, const std::string &text, const std::string &extra = "") {
  write_all(1, refusal_answer({status, text, extra}));
  return 1;
}

// The map folder beside PATH_DB_DAT, made when it is missing; "" when
// there is no PATH_DB_DAT or the folder cannot be had (said on standard
// error: downloads then have no length and no ranges).
std::string map_folder(const char *db_path) {
  if (!db_path || !*db_path) return "";
  const std::string folder = data_folder_path(db_path, seekmap::MAP_FOLDER);
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
  }
  fprintf(stderr, "recording: no seek maps in %s (%s): served without a length\n",
          folder.c_str(), strerror(errno));
  return "";
}

// How stale a map's note of its last use may grow before a use renews it:
// the eviction needs no finer order, and the data folder may be flash.
constexpr time_t USE_NOTE_SECONDS = 3600;

// The header of the map at `path` when it is valid for `file`; the map's
// use is noted in its modification time (the folder's eviction keeps the
// maps used last).
bool load_map(const std::string &path, const seekmap::Identity &file, seekmap::Header *h) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t raw[seekmap::MAP_HEADER_SIZE];
  struct stat st;
  ssize_t n = pread(fd, raw, sizeof raw, 0);
  bool ok = fstat(fd, &st) == 0 && n == ssize_t(sizeof raw) &&
            seekmap::read_header(raw, sizeof raw, h) &&
            seekmap::header_fits(*h, file, uint64_t(st.st_size));
  if (ok && st.st_mtime < time(nullptr) - USE_NOTE_SECONDS) futimens(fd, nullptr);
  close(fd);
  return ok;
}

// How long the map builder's starter may take: it only takes the map's
// lock and detaches.
constexpr int STARTER_MS = 5000;

// Starts the detached map builder for the recording `fd` and waits for its
// starter, which returns as soon as the builder runs (or another one holds
// the map). A failure is said on standard error and changes nothing else.
void start_map_build(const char *converter, int fd, const std::string &map_path) {
  const char *args[] = {"--build-map", map_path.c_str(), "--detach", "-", nullptr};
  int out;
  pid_t child = start_converter_args(converter, args, fd, out);
  if (child < 0) {
    fprintf(stderr, "recording: the seek map cannot be started (%s)\n", strerror(errno));
    return;
  }
  // It writes nothing; whatever comes is dropped until its output ends.
  static char drop[4096];
  long long until = monotonic_ms() + STARTER_MS;
  pollfd p{out, POLLIN, 0};
  bool ended = false;
  for (long long left; !ended && (left = until - monotonic_ms()) > 0;) {
    int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(out, drop, sizeof drop);
    if (n < 0 && errno == EINTR) continue;
    ended = n <= 0;
  }
  int null = ended ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (null < 0) {
    end_converter(child);
    fprintf(stderr, "recording: the seek map %s was not started in time\n", map_path.c_str());
  } else if (relay(out, null, child, STARTER_MS) != 0) {
    fprintf(stderr, "recording: the seek map %s cannot be made\n", map_path.c_str());
  }
  if (null >= 0) close(null);
  close(out);
}

// The converter's first output: up to FIRST_CHUNK bytes into `buf`.
// Returns their count; 0 when the output ended without a byte; -1 when
// nothing came within the silence limit, the pipe failed, or the client
// went away meanwhile (its end of standard output reports an error).
ssize_t first_output(int out, char *buf) {
  pollfd p[2] = {{out, POLLIN, 0}, {1, 0, 0}};
  for (;;) {
    int ready = poll(p, 2, SILENCE_SECONDS * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p[1].revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    ssize_t n = read(out, buf, FIRST_CHUNK);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Runs the converter with `args` on the recording `fd` and answers: before
// its first byte arrives nothing is written, so that a conversion that
// yields nothing is an error answer; then `status_line` and `headers`, the
// first bytes and the rest as they come. With `head`, the headers alone
// once the first bytes showed the recording converts. `empty_text` is the
// answer for a conversion that ends cleanly without a byte.
int run_and_answer(const Download &d, const char *const *args, const std::string &status_line,
                   const std::string &headers, const char *empty_text) {
  int out;
  pid_t child = start_converter_args(d.converter, args, d.fd, out);
  if (child < 0) return answer_error("500 Internal Server Error",
                                     "the converter vux2mpeg cannot be started");
  close(d.fd);
  static char first[FIRST_CHUNK];
  ssize_t n = first_output(out, first);
  if (n <= 0) {
    if (n < 0) {
      end_converter(child);
      return answer_error("504 Gateway Timeout",
                          "the converter produced nothing for " + number(SILENCE_SECONDS) + " s");
    }
    // Ended without a byte: its exit status tells a clean end from a failure.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int failed = null < 0 ? (end_converter(child), 1)
                          : relay(out, null, child, SILENCE_SECONDS * 1000);
    if (null >= 0) close(null);
    if (failed) return answer_error("500 Internal Server Error",
                                    "the recording could not be read or converted");
    return answer_error("422 Unprocessable Content", empty_text);
  }
  std::string head = status_line + headers + "\r\n";
  if (d.head) {
    end_converter(child);
    return write_all(1, head) ? 0 : 1;
  }
  if (!write_all(1, head) || !write_all(1, first, size_t(n))) {
    end_converter(child);
    return 1;
  }
  return relay(out, 1, child, SILENCE_SECONDS * 1000);
}

}  // namespace

int serve_download(const Download &d) {
  struct stat st;
  if (fstat(d.fd, &st) < 0) return answer_error("500 Internal Server Error",
                                                "the recording cannot be read");
  const seekmap::Identity file = seekmap::identity_of(st);
  if (st.st_size == 0) return answer_error("422 Unprocessable Content", "the recording is empty");
  const time_t now = time(nullptr);
  const bool growing = st.st_mtime <= now && now - st.st_mtime < GROWING_SECONDS;
  const std::string etag = etag_of(file), modified = http_date(st.st_mtime);
  std::string headers = d.headers + "ETag: " + etag + "\r\nLast-Modified: " + modified + "\r\n";

  std::string folder = growing ? "" : map_folder(d.db_path), map_path;
  seekmap::Header map{};
  bool mapped = false;
  if (!folder.empty()) {
    char name[seekmap::MAP_NAME_MAX];
    seekmap::map_name(file, name);
    map_path = folder + "/" + name;
    mapped = load_map(map_path, file, &map);
  }
  const char *nothing = "the recording holds nothing the converter can read: it is no recording "
                        "container, or it ends before its first whole packet";

  if (!mapped) {
    // A finished recording gets its map for the next request; this one
    // streams at once, without a length.
    if (!map_path.empty()) start_map_build(d.converter, d.fd, map_path);
    static const char *const STREAM[] = {"-", "-", nullptr};
    return run_and_answer(d, STREAM, "", headers + "Accept-Ranges: none\r\n", nothing);
  }

  if (map.length == 0) return answer_error("422 Unprocessable Content", nothing);
  ByteRange r{0, map.length - 1};
  RangeAnswer answer = RangeAnswer::whole;
  // Ranges are for GET only; an If-Range of another version gets the whole
  // new stream, so that a resumed download is never spliced from two.
  if (!d.head && if_range_holds(d.if_range, etag, modified))
    answer = parse_range(d.range, map.length, &r);
  if (answer == RangeAnswer::unsatisfiable)
    return answer_error("416 Range Not Satisfiable",
                        "the range lies beyond the recording's " + number(map.length) +
                            " bytes of program stream",
                        "Content-Range: bytes */" + number(map.length) + "\r\n");
  if (answer == RangeAnswer::whole) r = {0, map.length - 1};
  headers += "Accept-Ranges: bytes\r\nContent-Length: " + number(r.last - r.first + 1) + "\r\n";
  std::string status_line;
  if (answer == RangeAnswer::partial) {
    status_line = "Status: 206 Partial Content\r\n";
    headers += "Content-Range: bytes " + number(r.first) + "-" + number(r.last) + "/" +
               number(map.length) + "\r\n";
  }
  if (d.head) {
    close(d.fd);
    return write_all(1, status_line + headers + "\r\n") ? 0 : 1;
  }
  const std::string span = number(r.first) + "-" + number(r.last);
  const char *args[] = {"--map", map_path.c_str(), "--range", span.c_str(), "-", "-", nullptr};
  return run_and_answer(d, args, status_line, headers, nothing);
}

}  // namespace rec
