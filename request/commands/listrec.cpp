// The recording list: LISTREC prints one `reclistrow` per entry of the
// video (or audio) recording directory, with its size and times and, when
// the channel database's media_info table knows the file, its play time and
// lock flag: those of the first row that MEDIA_SQL returns for the pattern
// '%' || name.
//
// Running MEDIA_SQL once per entry scans the table once per entry. Instead
// the table is read once into a tail index (suffix_index.h), which gives
// the same first row because:
// - MEDIA_SCAN_SQL returns every row that any LIKE pattern can match, in
//   MEDIA_SQL's order (see there). That order is the engine's: rowid order,
//   or a covering index's or a WITHOUT ROWID key's. It is left implicit on
//   purpose: "ORDER BY rowid" would pick another first row where a covering
//   index is scanned, and fail on a table without rowid.
// - The index folds ASCII letters only, as the connection's LIKE does while
//   it is the built-in one; that is checked once per listing.
// - A name is found by its literal tail, the part after its last '%' or
//   '_': every text the pattern matches ends with it. The candidates are
//   then tested against the whole pattern, in row order.
// - Rows whose names LIKE does not read byte for byte (see
//   like_reads_bytes_exactly) are few; they are tested with the engine's own
//   LIKE, in row order, beside the index.
// - MEDIA_SQL itself answers the names the index cannot: those ending with
//   a wildcard or not read byte for byte, and every name when the LIKE is
//   another or the scan did not run to its end.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "answer/element.h"
#include "answer/element_xml.h"
#include "base/require.h"
#include "exit/connection.h"
#include "exit/exit.h"
#include "request_limits.h"
#include "db/statement_deadline.h"
#include "db/statement.h"
#include "error_texts.h"
#include "commands.h"
#include "suffix_index.h"

namespace {

// Path of an entry: directory, '/', name; at most PATH_BUF - 1 characters.
constexpr size_t PATH_BUF = 4096;
// The LIKE pattern of an entry: '%' and its name.
constexpr size_t PATTERN_BUF = 4096;

const char MEDIA_SQL[] = "SELECT play_time, lock FROM media_info WHERE file_name LIKE ? ";
// Every row MEDIA_SQL can return, in the order it returns them: the same
// table and the same condition on the same column, with a pattern that also
// begins with '%' (so that no index range can serve either), and file_name
// read besides, which any index that covers MEDIA_SQL holds already: hence
// the same plan and the same order. LIKE '%' drops exactly the rows that no
// LIKE pattern matches (NULL names, and blobs where the engine is built not
// to match them).
const char MEDIA_SCAN_SQL[] =
    "SELECT play_time, lock, file_name FROM media_info WHERE file_name LIKE ? ";

struct MediaData {
  int play_time;
  int lock;
};

// media_info read once, for the entries the tail index can answer.
struct MediaTable {
  bool read = false;    // the scan was tried
  bool usable = false;  // it read every row; otherwise the statement answers
  std::vector<MediaData> rows;  // in the statement's order
  SuffixIndex tails;            // the rows' names; "" for the rows in `odd`
  // Rows whose name LIKE does not read byte for byte: few, each compared
  // with the engine's own LIKE comparison. In row order.
  std::vector<std::pair<uint32_t, std::string>> odd;
};

// What one listing holds open; released before every way out of it.
struct Listing {
  DIR *dir = nullptr;
  Statement stmt;  // MEDIA_SQL
  char pattern[PATTERN_BUF];
  // The connection's LIKE is the one the index answers for (checked when
  // the listing starts).
  bool index_agrees = false;
  MediaTable media;
  std::vector<uint32_t> candidates;  // scratch of index_lookup
  std::string text;                  // scratch of index_lookup
};

void release(Listing &l) {
  l.stmt.finalize();
  if (l.dir) closedir(l.dir);
  l.dir = nullptr;
  l.media = MediaTable{};
}

// Ends the request with the message of `fmt` (formatted before the
// release, since it may hold the engine's message).
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail_listing(Listing &l, const char *fmt,
                                                                     ...) {
  va_list ap;
  va_start(ap, fmt);
  const char *msg = sqlite3_vmprintf(fmt, ap);
  va_end(ap);
  release(l);
  fail_request(msg ? msg : "out of memory");
}

// Entries that are never listed: index files of recordings, hidden entries
// ("." and ".." among them) and recordings marked as deleted. Case matters.
bool skipped(const char *name) {
  return strstr(name, ".index") || name[0] == '.' || strncmp(name, "dead.", 5) == 0;
}

// True when the connection's LIKE is the engine's built-in one that folds
// ASCII letters only, which the index answers for. "PRAGMA
// case_sensitive_like", which an SQL command of the same request may have
// run, or a build with ICU makes it another.
bool like_is_ascii_folding() {
  if (sqlite3_compileoption_used("ENABLE_ICU")) return false;
  Statement probe;
  return probe.prepare("SELECT 'a' LIKE 'A', '\xc3\xa9' LIKE '\xc3\x89'") == SQLITE_OK &&
         probe.step(Busy::fail, false) == SQLITE_ROW &&
         sqlite3_column_int(probe.get(), 0) == 1 && sqlite3_column_int(probe.get(), 1) == 0;
}

// Adds the current row of MEDIA_SCAN_SQL's `scan` to `t`.
void add_media_row(MediaTable &t, sqlite3_stmt *scan) {
  const uint32_t row = static_cast<uint32_t>(t.rows.size());
  t.rows.push_back({sqlite3_column_int(scan, 0), sqlite3_column_int(scan, 1)});
  const char *text = reinterpret_cast<const char *>(sqlite3_column_text(scan, 2));
  // LIKE reads the name up to its first NUL, as this does.
  std::string_view name = text ? std::string_view(text) : std::string_view();
  if (like_reads_bytes_exactly(name)) {
    suffix_index_add(t.tails, name);
  } else {
    suffix_index_add(t.tails, "");
    t.odd.emplace_back(row, name);
  }
}

// Reads media_info once into `t`. Leaves t.usable false (and the table
// empty) when the scan does not run to its end (busy, error): the statement
// then answers every entry, as it would have anyway.
void read_media_table(MediaTable &t) {
  t.read = true;
  Statement scan;
  // Like every statement on media_info, which the SQL command may have made
  // a view: within the statement deadline, its prepare included. Each row
  // goes into the index as it comes; a scan that does not run to its end
  // leaves none of them used.
  begin_statement_deadline(limits.statement_ms);
  int rc = scan.prepare(MEDIA_SCAN_SQL);
  if (rc == SQLITE_OK) rc = scan.bind_text(1, "%");
  if (rc == SQLITE_OK)
    while ((rc = scan.step(Busy::fail, false)) == SQLITE_ROW) add_media_row(t, scan.get());
  scan.finalize();
  end_statement_deadline();
  if (rc != SQLITE_DONE) {
    t = MediaTable{};
    t.read = true;
    return;
  }
  suffix_index_finish(t.tails);
  t.usable = true;
}

// The part of `name` after its last wildcard ('%' or '_'): every text that
// LIKE '%' || name matches ends with it. Empty when `name` ends with a
// wildcard; `name` itself when it has none.
const char *literal_tail(const char *name) {
  const char *tail = name;
  for (const char *p = name; *p; p++)
    if (*p == '%' || *p == '_') tail = p + 1;
  return tail;
}

// True when l.pattern is the entry's pattern for `name`: '%' and the name.
[[maybe_unused]] bool holds_pattern_of(const Listing &l, const char *name) {
  return l.pattern[0] == '%' && strcmp(l.pattern + 1, name) == 0;
}

// True when the index's row `row` matches LIKE '%' || name. Without '%' in
// the name (the usual case: '_' only) its characters are compared with the
// row's last ones; with it, LIKE itself tests the pattern on the row's text
// (folded: LIKE folds ASCII letters anyway).
// REQUIRES: l.pattern holds '%' and `name`; both the name and the row's
// text are read byte for byte by LIKE.
bool pattern_matches(Listing &l, uint32_t row, const char *name, bool has_percent) {
  REQUIRE(holds_pattern_of(l, name));
  const std::string_view key = suffix_index_key(l.media.tails, row);
  if (!has_percent) return key_ends_like(key, name);
  l.text.resize(key.size());
  std::copy(key.rbegin(), key.rend(), l.text.begin());
  return sqlite3_strlike(l.pattern, l.text.c_str(), 0) == 0;
}

// The first of the index's rows that LIKE '%' || name matches, or -1: a
// name without wildcards is a tail of its own; otherwise the rows ending
// with `tail` are the candidates, tested in row order.
// REQUIRES: as pattern_matches; `tail` is literal_tail(name), not empty.
long tail_search(Listing &l, const char *name, const char *tail) {
  REQUIRE(holds_pattern_of(l, name) && *tail);
  if (tail == name) return suffix_index_first(l.media.tails, name);
  suffix_index_all(l.media.tails, tail, l.candidates);
  const bool has_percent = strchr(name, '%') != nullptr;
  for (uint32_t row : l.candidates)
    if (pattern_matches(l, row, name, has_percent)) return row;
  return -1;
}

// `first` (-1: none), or an earlier row among those kept aside from the
// index that LIKE matches. REQUIRES: l.pattern holds the entry's pattern.
long first_with_odd_rows(const Listing &l, long first) {
  REQUIRE(l.pattern[0] == '%');
  for (const auto &[row, text] : l.media.odd) {
    if (first >= 0 && row > static_cast<unsigned long>(first)) break;
    if (sqlite3_strlike(l.pattern, text.c_str(), 0) == 0) return row;
  }
  return first;
}

// The first row, in the statement's order, that LIKE '%' || name matches,
// from the index: its number in `first` (-1: none). Returns false when the
// index cannot answer for this name; the statement must then. Reads the
// table on the first call of a listing.
// REQUIRES: l.pattern holds '%' and the name.
bool index_lookup(Listing &l, const char *name, long &first) {
  REQUIRE(holds_pattern_of(l, name));
  if (!l.index_agrees || !like_reads_bytes_exactly(name)) return false;
  const char *tail = literal_tail(name);
  if (!*tail) return false;
  if (!l.media.read) read_media_table(l.media);
  if (!l.media.usable) return false;
  first = first_with_odd_rows(l, tail_search(l, name, tail));
  return true;
}

// Looks the entry `name` (at `path`, for the messages) up in media_info.
// Returns true with the first matching row's values in `out`; false when no
// row matches or the step yields no row for any other reason (busy, error).
// Ends the request when the pattern cannot be built or bound, and when
// memory runs out: the listing would otherwise go on as if the recording
// had no media data.
bool find_media(Listing &l, const char *name, const char *path, MediaData &out) {
  l.stmt.reset();
  int n = snprintf(l.pattern, sizeof l.pattern, "%%%s", name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof l.pattern)
    fail_listing(l, "failed constructing searchtext for file '%s'", path);
  long first;
  if (index_lookup(l, name, first)) {
    if (first < 0) return false;
    out = l.media.rows[static_cast<size_t>(first)];
    return true;
  }
  if (l.stmt.bind_text(1, l.pattern) != SQLITE_OK)
    fail_listing(l, error_text::COULD_NOT_BIND_SEARCHTEXT, path, sqlite3_errmsg(db));
  // One step, no wait for a lock: a busy or failing lookup gives the short
  // row, and the listing goes on.
  begin_statement_deadline(limits.statement_ms);
  const int rc = l.stmt.step(Busy::fail, false);
  end_statement_deadline();
  if (rc == SQLITE_NOMEM)
    fail_listing(l, "media lookup for file '%s' failed: %s", path, sqlite3_errstr(rc));
  if (rc != SQLITE_ROW) return false;
  out.play_time = sqlite3_column_int(l.stmt.get(), 0);
  out.lock = sqlite3_column_int(l.stmt.get(), 1);
  return true;
}

// Chooses the directory by `arg` (PATH_AUDIO when it contains "audio" in
// any case, else PATH_VIDEO), opens it and prepares MEDIA_SQL into `l`.
// Returns the directory's path as the environment gives it; ends the
// request when the variable is unset or either step fails.
const char *open_listing(const char *arg, Listing &l) {
  const bool audio = strcasestr(arg, "audio") != nullptr;
  const char *dir_path = getenv(audio ? "PATH_AUDIO" : "PATH_VIDEO");
  if (!dir_path)
    fail_request(audio ? "could not get PATH_AUDIO environment variable"
                       : "could not get PATH_VIDEO environment variable for media-directory");
  l.dir = opendir(dir_path);
  if (!l.dir)
    fail_requestf("opening of directory (%s) failed: %s", dir_path, strerror(errno));
  begin_statement_deadline(limits.statement_ms);
  const int rc = l.stmt.prepare(MEDIA_SQL);
  end_statement_deadline();
  if (rc != SQLITE_OK) fail_listing(l, error_text::FAILED_PREPARING, sqlite3_errmsg(db));
  l.index_agrees = like_is_ascii_folding();
  return dir_path;
}

}  // namespace

// Lists the directory `arg` chooses, in the directory's own order, one row
// per entry that is not skipped; ends the request on the first entry whose
// path is too long or cannot be stat'ed, the rows before it printed. Times
// are printed from the 64-bit time, so they do not wrap after 2038.
void listrec_command(const char *arg) {
  Listing l;
  const char *dir_path = open_listing(arg, l);

  char path[PATH_BUF];
  while (const dirent *entry = readdir(l.dir)) {
    const char *name = entry->d_name;
    if (skipped(name)) continue;
    int n = snprintf(path, sizeof path, "%s/%s", dir_path, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
      fail_listing(l, "%s", "error opening file: filename too long");
    struct stat st;
    if (stat(path, &st) != 0)
      fail_listing(l, "stat failed on file '%s': %s", path, strerror(errno));

    MediaData media{};
    const bool known = find_media(l, name, path, media);

    begin_element("reclistrow");
    field_text("filename", path);
    field_int("size", static_cast<long long>(st.st_size));
    field_int("lastmod", static_cast<long long>(st.st_mtime));
    field_int("lastaccess", static_cast<long long>(st.st_atime));
    if (known) {
      field_int("playtime", media.play_time);
      field_int("lock", media.lock);
    }
    end_element(XmlEnd::line_feed_after);
  }
  release(l);
}
