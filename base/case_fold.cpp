// The case-fold table and its look-up. The table lists runs of code points
// that fold to another: `count` code points from `first`, `stride` apart
// (1, or 2 where capitals and small letters alternate), each folding to
// itself plus `delta`. scripts/fold_table.py makes it from Unicode's data
// (and checks that the runs give the folding back); runs are sorted and
// never overlap, so a binary search finds the one a code point may lie in.
#include "base/case_fold.h"

#include "base/ascii.h"
#include "base/require.h"

namespace {

struct FoldRun {
  uint32_t first;
  uint16_t count;
  int16_t delta;
  uint8_t stride;
};

constexpr FoldRun RUNS[] = {
    {0x0041, 26, 32, 1},
    {0x00B5, 1, 775, 1},
    {0x00C0, 23, 32, 1},
    {0x00D8, 7, 32, 1},
    {0x0100, 24, 1, 2},
    {0x0132, 3, 1, 2},
    {0x0139, 8, 1, 2},
    {0x014A, 23, 1, 2},
    {0x0178, 1, -121, 1},
    {0x0179, 3, 1, 2},
    {0x017F, 1, -268, 1},
    {0x0181, 1, 210, 1},
    {0x0182, 2, 1, 2},
    {0x0186, 1, 206, 1},
    {0x0187, 1, 1, 1},
    {0x0189, 2, 205, 1},
    {0x018B, 1, 1, 1},
    {0x018E, 1, 79, 1},
    {0x018F, 1, 202, 1},
    {0x0190, 1, 203, 1},
    {0x0191, 1, 1, 1},
    {0x0193, 1, 205, 1},
    {0x0194, 1, 207, 1},
    {0x0196, 1, 211, 1},
    {0x0197, 1, 209, 1},
    {0x0198, 1, 1, 1},
    {0x019C, 1, 211, 1},
    {0x019D, 1, 213, 1},
    {0x019F, 1, 214, 1},
    {0x01A0, 3, 1, 2},
    {0x01A6, 1, 218, 1},
    {0x01A7, 1, 1, 1},
    {0x01A9, 1, 218, 1},
    {0x01AC, 1, 1, 1},
    {0x01AE, 1, 218, 1},
    {0x01AF, 1, 1, 1},
    {0x01B1, 2, 217, 1},
    {0x01B3, 2, 1, 2},
    {0x01B7, 1, 219, 1},
    {0x01B8, 1, 1, 1},
    {0x01BC, 1, 1, 1},
    {0x01C4, 1, 2, 1},
    {0x01C5, 1, 1, 1},
    {0x01C7, 1, 2, 1},
    {0x01C8, 1, 1, 1},
    {0x01CA, 1, 2, 1},
    {0x01CB, 9, 1, 2},
    {0x01DE, 9, 1, 2},
    {0x01F1, 1, 2, 1},
    {0x01F2, 2, 1, 2},
    {0x01F6, 1, -97, 1},
    {0x01F7, 1, -56, 1},
    {0x01F8, 20, 1, 2},
    {0x0220, 1, -130, 1},
    {0x0222, 9, 1, 2},
    {0x023A, 1, 10795, 1},
    {0x023B, 1, 1, 1},
    {0x023D, 1, -163, 1},
    {0x023E, 1, 10792, 1},
    {0x0241, 1, 1, 1},
    {0x0243, 1, -195, 1},
    {0x0244, 1, 69, 1},
    {0x0245, 1, 71, 1},
    {0x0246, 5, 1, 2},
    {0x0370, 2, 1, 2},
    {0x0376, 1, 1, 1},
    {0x037F, 1, 116, 1},
    {0x0386, 1, 38, 1},
    {0x0388, 3, 37, 1},
    {0x038C, 1, 64, 1},
    {0x038E, 2, 63, 1},
    {0x0391, 17, 32, 1},
    {0x03A3, 9, 32, 1},
    {0x03C2, 1, 1, 1},
    {0x03CF, 1, 8, 1},
    {0x03D0, 1, -30, 1},
    {0x03D1, 1, -25, 1},
    {0x03D5, 1, -15, 1},
    {0x03D6, 1, -22, 1},
    {0x03D8, 12, 1, 2},
    {0x03F0, 1, -54, 1},
    {0x03F1, 1, -48, 1},
    {0x03F4, 1, -60, 1},
    {0x03F5, 1, -64, 1},
    {0x03F7, 1, 1, 1},
    {0x03F9, 1, -7, 1},
    {0x03FA, 1, 1, 1},
    {0x03FD, 3, -130, 1},
    {0x0400, 16, 80, 1},
    {0x0410, 32, 32, 1},
    {0x0460, 17, 1, 2},
    {0x048A, 27, 1, 2},
    {0x04C0, 1, 15, 1},
    {0x04C1, 7, 1, 2},
    {0x04D0, 48, 1, 2},
    {0x0531, 38, 48, 1},
    {0x1E00, 75, 1, 2},
    {0x1E9B, 1, -58, 1},
    {0x1E9E, 1, -7615, 1},
    {0x1EA0, 48, 1, 2},
    {0x1F08, 8, -8, 1},
    {0x1F18, 6, -8, 1},
    {0x1F28, 8, -8, 1},
    {0x1F38, 8, -8, 1},
    {0x1F48, 6, -8, 1},
    {0x1F59, 4, -8, 2},
    {0x1F68, 8, -8, 1},
    {0x1F88, 8, -8, 1},
    {0x1F98, 8, -8, 1},
    {0x1FA8, 8, -8, 1},
    {0x1FB8, 2, -8, 1},
    {0x1FBA, 2, -74, 1},
    {0x1FBC, 1, -9, 1},
    {0x1FBE, 1, -7173, 1},
    {0x1FC8, 4, -86, 1},
    {0x1FCC, 1, -9, 1},
    {0x1FD8, 2, -8, 1},
    {0x1FDA, 2, -100, 1},
    {0x1FE8, 2, -8, 1},
    {0x1FEA, 2, -112, 1},
    {0x1FEC, 1, -7, 1},
    {0x1FF8, 2, -128, 1},
    {0x1FFA, 2, -126, 1},
    {0x1FFC, 1, -9, 1},
    {0x2126, 1, -7517, 1},
    {0x212A, 1, -8383, 1},
    {0x212B, 1, -8262, 1},
    {0xFF21, 26, 32, 1},
};
constexpr size_t RUN_COUNT = sizeof RUNS / sizeof RUNS[0];

// The last run whose first code point is at most `c`, or RUN_COUNT.
size_t run_at_or_before(uint32_t c) {
  size_t lo = 0, hi = RUN_COUNT;  // the answer's index + 1 lies in [lo, hi]
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (RUNS[mid].first <= c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? RUN_COUNT : lo - 1;
}

// True when run `r` holds `c`.
bool run_holds(const FoldRun &r, uint32_t c) {
  if (c < r.first) return false;
  const uint32_t off = c - r.first;
  return off % r.stride == 0 && off / r.stride < r.count;
}

}  // namespace

uint32_t fold_code_point(uint32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
  const size_t i = run_at_or_before(c);
  if (i == RUN_COUNT || !run_holds(RUNS[i], c)) return c;
  return static_cast<uint32_t>(static_cast<int32_t>(c) + RUNS[i].delta);
}

size_t fold_sources(uint32_t target, uint32_t *out, size_t cap) {
  REQUIRE(cap >= FOLD_SOURCES_MAX);
  size_t n = 0;
  if (fold_code_point(target) == target) out[n++] = target;
  for (const FoldRun &r : RUNS) {
    const int64_t c = static_cast<int64_t>(target) - r.delta;
    if (c >= 0 && run_holds(r, static_cast<uint32_t>(c)) && n < cap)
      out[n++] = static_cast<uint32_t>(c);
  }
  return n;
}
