// The whole-output comparison of the converter's tests: a difference must
// be reported where it is, pack and byte, or a failing golden test says
// nothing a reader can act on.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

namespace {

TEST(SamePacks, SaysWhereOutputsPart) {
  const Bytes two(2 * vux::PACK_SIZE, '\0');
  Bytes changed = two;
  changed[vux::PACK_SIZE + 4] = '\x44';
  struct {
    const char *what;
    Bytes got, want;
    const char *says;  // null: the same
  } cases[] = {
      {"equal", two, two, nullptr},
      {"both empty", "", "", nullptr},
      {"a byte of the second pack", changed, two,
       "outputs differ first in pack 1, byte 4 (offset 2052): got 0x44, want 0x00; got 4096 "
       "bytes (2 packs), want 4096 bytes (2 packs)"},
      {"a pack short", two.substr(0, vux::PACK_SIZE), two,
       "outputs differ first in pack 1, byte 0 (offset 2048): got (end), want 0x00; got 2048 "
       "bytes (1 packs), want 4096 bytes (2 packs)"},
      {"nothing at all", "", two,
       "outputs differ first in pack 0, byte 0 (offset 0): got (end), want 0x00; got 0 bytes "
       "(0 packs), want 4096 bytes (2 packs)"},
  };
  for (const auto &c : cases) {
    const ::testing::AssertionResult r = same_packs(c.got, c.want);
    EXPECT_EQ(static_cast<bool>(r), c.says == nullptr) << c.what;
    if (c.says) {
      EXPECT_EQ(std::string(r.message()), c.says) << c.what;
    }
  }
}

}  // namespace
