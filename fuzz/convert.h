// Shared by the converter targets: one whole conversion over a container
// in memory, checked.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "check.h"
#include "driver.h"
#include "packs.h"

namespace fuzz {

inline vux::PsOutput out;  // too large for the stack

inline int convert_once(const uint8_t *data, size_t size, size_t chunk, MemorySink &dst) {
  static vux::Buffers bufs{};
  if (!bufs.video) FUZZ_CHECK(vux::alloc_buffers(&bufs) == 0);
  MemorySource src;
  src.data.assign(reinterpret_cast<const char *>(data), size);
  src.chunk = chunk;
  vux::Source in = src.source();
  vux::init_output(&out, dst.sink());
  return vux::convert(&in, &out, bufs, 0);
}

// Where a conversion can start, at every block that allows it (a map's
// entries every block): the length counted equals the whole conversion's,
// and a conversion started from each entry writes exactly the whole
// output's bytes from that entry's offset on.
inline void check_map(const uint8_t *data, size_t size, const std::string &whole) {
  static vux::Buffers bufs{};
  if (!bufs.video) FUZZ_CHECK(vux::alloc_buffers(&bufs) == 0);
  static std::vector<seekmap::Entry> entries;
  entries.clear();
  vux::Checkpoints points{1, [](void *, const seekmap::Entry &e) { entries.push_back(e); }, nullptr};
  static MemorySource all;
  all.data.assign(reinterpret_cast<const char *>(data), size);
  all.pos = 0;
  vux::Source in = all.source();
  uint64_t length = 0;
  uint32_t B = 0;
  FUZZ_CHECK(vux::measure(&in, bufs, points, &length, &B) == 0);
  FUZZ_CHECK(length == whole.size());
  FUZZ_CHECK(!entries.empty() && entries[0].out == 0 && entries[0].block == 0);
  static MemorySink tail;
  for (const seekmap::Entry &e : entries) {
    FUZZ_CHECK(e.out <= whole.size());
    uint64_t from = uint64_t(vux::first_block_read(e)) * B;
    if (from > size) continue;  // the input ended before this block's start
    MemorySource rest;
    rest.data.assign(reinterpret_cast<const char *>(data) + from, size - from);
    // Pieces of 1 to 3001 bytes, the size picked by the input and the
    // block: a small piece costs a read a byte, so not the same for all.
    rest.chunk = 1 + (size + uint64_t(e.block) * 2654435761u) % 3001;
    vux::Source rin = rest.source();
    tail.data.clear();
    vux::init_output(&out, tail.sink());
    FUZZ_CHECK(vux::convert_from(&rin, &out, bufs, B, e, UINT64_MAX) == 0);
    FUZZ_CHECK(whole.compare(size_t(e.out), std::string::npos, tail.data) == 0);
  }
}

// The container's conversion gives whole, well-formed packs; read in other
// pieces it gives the same bytes; and a sink that fails part way gives
// status 1 with exactly the bytes before the failure. The second
// conversion checks both at once: read in pieces, on every other input into
// a sink that fails.
inline void check_conversion(const uint8_t *data, size_t size) {
  // The sinks keep their room from input to input.
  static MemorySink whole, second;
  whole.data.clear();
  FUZZ_CHECK(convert_once(data, size, SIZE_MAX, whole) == 0);
  check_packs(whole.data);
  check_map(data, size, whole.data);

  uint32_t h = 2166136261u;  // FNV-1a of the input picks the variations
  for (size_t i = 0; i < size && i < 4096; i++) h = (h ^ data[i]) * 16777619u;
  h = (h ^ uint32_t(size)) * 16777619u;

  second.data.clear();
  second.fail_at = SIZE_MAX;
  second.chunk = SIZE_MAX;
  bool fails = (h & 1) && !whole.data.empty();
  if (fails) {
    second.fail_at = (h >> 8) % whole.data.size();
    second.chunk = 1 + (h >> 4) % 5000;
  }
  // The failure is reported on standard error, once per run: kept out of
  // the fuzzer's log.
  static int quiet = -1, saved = -1;
  if (quiet < 0) quiet = open("/dev/null", O_WRONLY), saved = dup(2);
  if (fails) dup2(quiet, 2);
  int status = convert_once(data, size, 1 + (h >> 1) % 7001, second);
  if (fails) dup2(saved, 2);
  if (!fails) {
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(second.data == whole.data);
    return;
  }
  FUZZ_CHECK(status == 1);
  FUZZ_CHECK(second.data.size() == second.fail_at);
  FUZZ_CHECK(whole.data.compare(0, second.data.size(), second.data) == 0);
}

}  // namespace fuzz
