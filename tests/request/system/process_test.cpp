// The outside programs' output as the commands read it: in the pieces of a
// line reader with a fixed buffer, whatever sizes the reads come in.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "system/process.h"

namespace {

// Output is read in the pieces of a line reader with a fixed buffer; with
// a buffer of 4 bytes a piece holds at most 3. Whatever the reads' sizes,
// the pieces are the same.
TEST(LinePieces, Table) {
  struct {
    const char *text;
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"ab\n", {"ab\n"}},
      {"abc\n", {"abc", "\n"}},
      {"a\n\nb", {"a\n", "\n", "b"}},
      {"abcdefg", {"abc", "def", "g"}},
      {"abcdef\nx\n", {"abc", "def", "\n", "x\n"}},
  };
  for (const auto &c : cases) {
    for (size_t chunk : {1, 2, 3, 5, 100}) {
      std::vector<std::string> got;
      auto keep = [&got](std::string_view piece) { got.emplace_back(piece); };
      LinePieces lines(4);
      std::string_view text = c.text;
      for (size_t at = 0; at < text.size(); at += chunk) lines.feed(text.substr(at, chunk), keep);
      lines.finish(keep);
      EXPECT_EQ(got, std::vector<std::string>(c.pieces.begin(), c.pieces.end()))
          << c.text << " in reads of " << chunk;
    }
  }
}

}  // namespace
