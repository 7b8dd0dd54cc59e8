// Range and If-Range as a download reads them, one table of header values
// each, and the validators they are compared with.
#include <gtest/gtest.h>

#include "range.h"

namespace {

using rec::ByteRange;
using rec::RangeAnswer;

// With L = 10000, "-500" means the last 500 bytes, 9500..9999. An end past L, even one too large
// for 64 bits, is cut to 9999. A start at or past L, or "-0", is unsatisfiable. Several ranges
// give the whole stream unless none can be met, and anything malformed is ignored.
TEST(Range, AnswersOneRangeAndTheWholeForEverythingElse) {
  constexpr uint64_t L = 10000;
  struct Case {
    const char *header;
    RangeAnswer answer;
    // first and last are checked only when the answer is partial.
    uint64_t first, last;  // for a partial answer
  } cases[] = {
      {nullptr, RangeAnswer::whole, 0, 0},
      {"bytes=0-99", RangeAnswer::partial, 0, 99},
      {"bytes=100-", RangeAnswer::partial, 100, L - 1},
      {"bytes=-500", RangeAnswer::partial, L - 500, L - 1},
      {"bytes=9999-9999", RangeAnswer::partial, 9999, 9999},
      {"bytes=5000-20000", RangeAnswer::partial, 5000, L - 1},    // cut at the end
      {"bytes=-20000", RangeAnswer::partial, 0, L - 1},           // more than there is
      {"bytes=0-99999999999999999999999", RangeAnswer::partial, 0, L - 1},
      {" Bytes = 7-8 ", RangeAnswer::partial, 7, 8},
      {"bytes=10000-", RangeAnswer::unsatisfiable, 0, 0},
      {"bytes=10000-10005", RangeAnswer::unsatisfiable, 0, 0},
      {"bytes=-0", RangeAnswer::unsatisfiable, 0, 0},
      {"bytes=20000-,-0", RangeAnswer::unsatisfiable, 0, 0},
      // Several ranges: the whole stream, in one body.
      {"bytes=0-0,-1", RangeAnswer::whole, 0, 0},
      {"bytes=20000-, 5-6", RangeAnswer::whole, 0, 0},
      // Not understood: ignored.
      {"bytes=9-5", RangeAnswer::whole, 0, 0},
      {"bytes=-", RangeAnswer::whole, 0, 0},
      {"bytes=a-b", RangeAnswer::whole, 0, 0},
      {"bytes=1-2,", RangeAnswer::whole, 0, 0},
      {"bytes=1-2;3-4", RangeAnswer::whole, 0, 0},
      {"bytes 1-2", RangeAnswer::whole, 0, 0},
      {"items=1-2", RangeAnswer::whole, 0, 0},
      {"bytes=+1-2", RangeAnswer::whole, 0, 0},
      {"", RangeAnswer::whole, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    // Starting from 77, a partial answer's 0 must have been written by parse_range and cannot come
    // from zero-initialisation.
    ByteRange r{77, 77};
    RangeAnswer a = rec::parse_range(c.header, L, &r);
    EXPECT_EQ(a, c.answer);
    if (a == RangeAnswer::partial) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
  // A stream of no bytes holds no range.
  ByteRange r;
  // When the length is 0, even "0-" and a suffix range are unsatisfiable.
  EXPECT_EQ(rec::parse_range("bytes=0-", 0, &r), RangeAnswer::unsatisfiable);
  EXPECT_EQ(rec::parse_range("bytes=-5", 0, &r), RangeAnswer::unsatisfiable);
}

// A missing header holds. Otherwise the value, trimmed of surrounding blanks, must equal the
// strong ETag or the date. A weak tag, a date one second off or an empty value does not hold.
TEST(IfRange, HoldsOnlyForTheCurrentVersion) {
  const std::string etag = "\"1-801-5f-c000-6560a1b2.0\"";
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char *value;
    bool holds;
  } cases[] = {
      {nullptr, true},
      {"\"1-801-5f-c000-6560a1b2.0\"", true},
      {" \"1-801-5f-c000-6560a1b2.0\" ", true},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"\"1-801-5f-c000-6560a1b2.1\"", false},   // touched since
      {"W/\"1-801-5f-c000-6560a1b2.0\"", false},  // weak: never for ranges
      {"Sun, 06 Nov 1994 08:49:38 GMT", false},
      {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rec::if_range_holds(c.value, etag, date), c.holds) << (c.value ? c.value : "(none)");
}

TEST(Validators, ChangeWithTheRecordingAndFormatDates) {
  seekmap::Identity f{0x801, 0x5f, 0xc000, 0x6560a1b2, 0};
  const std::string tag = rec::etag_of(f);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // The unary + turns each captureless lambda into a plain function pointer, so all four share one
  // type in the braced list.
  for (void (*change)(seekmap::Identity &) :
       {+[](seekmap::Identity &g) { g.ino++; }, +[](seekmap::Identity &g) { g.size++; },
        +[](seekmap::Identity &g) { g.mtime_nsec++; }, +[](seekmap::Identity &g) { g.dev++; }}) {
    seekmap::Identity g = f;
    change(g);
    EXPECT_NE(rec::etag_of(g), tag);
  }
  // http_date takes seconds since the epoch and writes them in GMT, so 0 gives the epoch itself.
  EXPECT_EQ(rec::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(rec::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
