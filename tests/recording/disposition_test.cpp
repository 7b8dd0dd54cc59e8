// The name a browser saves a download under, and a header no name can break.
#include <gtest/gtest.h>

#include "disposition.h"

TEST(Disposition, NamesTheFileAfterTheRecording) {
  struct Case {
    const char *name, *header;
  } cases[] = {
      {"Film.vux", "attachment; filename=\"Film.mpg\""},
      {"a.tar.vux", "attachment; filename=\"a.tar.mpg\""},
      {"no_extension", "attachment; filename=\"no_extension.mpg\""},
      {"trailing.", "attachment; filename=\"trailing.mpg\""},
      {"Film.mpg", "attachment; filename=\"Film.mpg\""},
      {"Late Movie; HD, part=1.vux", "attachment; filename=\"Late Movie; HD, part=1.mpg\""},
      // Bytes that would end or escape the quoted string, or that a browser
      // would decode there: replaced, and the exact name follows.
      {"Say \"hi\".vux",
       "attachment; filename=\"Say _hi_.mpg\"; filename*=UTF-8''Say%20%22hi%22.mpg"},
      {"back\\slash.vux",
       "attachment; filename=\"back_slash.mpg\"; filename*=UTF-8''back%5Cslash.mpg"},
      {"100%41.vux", "attachment; filename=\"100_41.mpg\"; filename*=UTF-8''100%2541.mpg"},
      {"\xc3\xa9t\xc3\xa9 &more.vux",
       "attachment; filename=\"__t__ &more.mpg\"; filename*=UTF-8''%C3%A9t%C3%A9%20&more.mpg"},
      {"\xf0\x9f\x93\xba.ts", "attachment; filename=\"____.mpg\"; filename*=UTF-8''%F0%9F%93%BA.mpg"},
      // Not UTF-8 (a Latin-1 e acute, a cut sequence, an overlong '/'):
      // no charset can name it, the replaced name alone stays.
      {"caf\xe9.vux", "attachment; filename=\"caf_.mpg\""},
      {"cut\xc3.vux", "attachment; filename=\"cut_.mpg\""},
      {"over\xc0\xaflong.vux", "attachment; filename=\"over__long.mpg\""},
      {"surrogate\xed\xa0\x80.vux", "attachment; filename=\"surrogate___.mpg\""},
  };
  for (const auto &c : cases) EXPECT_EQ(rec::content_disposition(c.name), c.header) << c.name;
}
