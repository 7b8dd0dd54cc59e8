// Shared by the converter targets: one whole conversion over a container
// in memory, checked.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#include <string>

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
