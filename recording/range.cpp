// Range, If-Range and the validators of a download: pure functions over
// header values.
#include "range.h"

#include <cstdio>
#include <cstring>

#include "base/ascii.h"

namespace rec {

namespace {

// Blanks of HTTP's optional white space.
const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// A decimal number from *p, moving *p behind it; false without a digit.
// Values beyond 2^64 - 1 are taken as 2^64 - 1: larger than any stream.
bool read_number(const char **p, uint64_t *v) {
  const char *s = *p;
  *v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    unsigned d = unsigned(*s - '0');
    *v = *v > (UINT64_MAX - d) / 10 ? UINT64_MAX : *v * 10 + d;
  }
  if (s == *p) return false;
  *p = s;
  return true;
}

enum class Part { bad, empty, range };

// One range of the list at *p (up to ',' or the end), moving *p behind it: `bad`
// when it is not understood, `empty` when it holds no byte of a stream of
// `length` bytes, else `range` with *r set.
Part read_part(const char **p, uint64_t length, ByteRange *r) {
  const char *s = skip_blanks(*p);
  uint64_t a = 0, b = 0;
  bool suffix = *s == '-';
  if (!suffix && !read_number(&s, &a)) return Part::bad;
  if (*s++ != '-') return Part::bad;
  bool open_end = !read_number(&s, &b);
  if (suffix && open_end) return Part::bad;
  s = skip_blanks(s);
  if (*s != ',' && *s != '\0') return Part::bad;
  *p = s;
  if (suffix) {
    if (b == 0 || length == 0) return Part::empty;
    *r = {b >= length ? 0 : length - b, length - 1};
    return Part::range;
  }
  if (!open_end && b < a) return Part::bad;
  if (a >= length) return Part::empty;
  *r = {a, open_end || b >= length ? length - 1 : b};
  return Part::range;
}

}  // namespace

RangeAnswer parse_range(const char *header, uint64_t length, ByteRange *out) {
  if (!header) return RangeAnswer::whole;
  const char *p = skip_blanks(header);
  if (strlen(p) < 5 || !ascii_iequal(std::string_view(p, 5), "bytes")) return RangeAnswer::whole;
  p = skip_blanks(p + 5);
  if (*p++ != '=') return RangeAnswer::whole;
  int ranges = 0, holding = 0;
  for (;;) {
    ByteRange r;
    Part part = read_part(&p, length, &r);
    if (part == Part::bad) return RangeAnswer::whole;
    ranges++;
    if (part == Part::range && holding++ == 0) *out = r;
    if (*p == '\0') break;
    p++;  // the ','
  }
  if (holding == 0) return RangeAnswer::unsatisfiable;
  return ranges == 1 ? RangeAnswer::partial : RangeAnswer::whole;
}

bool if_range_holds(const char *if_range, std::string_view etag, std::string_view last_modified) {
  if (!if_range) return true;
  std::string_view v = ascii_trim(if_range);
  if (!v.empty() && v.front() == '"') return v == etag;
  return v == last_modified;
}

std::string etag_of(const seekmap::Identity &file) {
  char tag[96];
  snprintf(tag, sizeof tag, "\"%x-%llx-%llx-%llx-%llx.%x\"", unsigned(seekmap::OUTPUT_RULES),
           (unsigned long long)file.dev, (unsigned long long)file.ino,
           (unsigned long long)file.size, (unsigned long long)file.mtime_sec,
           unsigned(file.mtime_nsec));
  return tag;
}

std::string http_date(time_t t) {
  static const char DAYS[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char MONTHS[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return "Thu, 01 Jan 1970 00:00:00 GMT";
  char out[40];
  snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday], tm.tm_mday,
           MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

}  // namespace rec
