// Shared by the writer and converter targets: a strict reader of the
// program stream vux2mpeg writes. Their memory source and sink are the
// tests' (tests/memory_io.h).
#pragma once

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

#include "check.h"
#include "../tests/memory_io.h"
#include "scanner.h"
#include "driver.h"
#include "writer.h"

namespace fuzz {

// One PES packet inside a pack.
struct Packet {
  uint8_t id;
  std::string header_data;  // long form only
  std::string payload;
};

inline constexpr uint8_t PACK_HEADER[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                            0x00, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00};

// Every 2048 bytes a pack header and PES packets that fill the rest
// exactly; stops the run otherwise. Calls each(pack offset, packet offset,
// header-data offset, payload offset, end) for every packet, in order.
template <class Each>
inline void walk_packs(const std::string &out, Each each) {
  FUZZ_CHECK(out.size() % vux::PACK_SIZE == 0);
  const auto *o = reinterpret_cast<const uint8_t *>(out.data());
  for (size_t p = 0; p < out.size(); p += vux::PACK_SIZE) {
    FUZZ_CHECK(memcmp(o + p, PACK_HEADER, sizeof PACK_HEADER) == 0);
    size_t i = p + sizeof PACK_HEADER, end = p + vux::PACK_SIZE;
    while (i < end) {
      FUZZ_CHECK(i + 6 <= end);
      FUZZ_CHECK(o[i] == 0 && o[i + 1] == 0 && o[i + 2] == 1 && o[i + 3] >= 0xBC);
      size_t last = i + 6 + size_t(o[i + 4] << 8 | o[i + 5]);
      FUZZ_CHECK(last <= end);
      size_t hd = i + 6, pl = i + 6;
      if (!vux::is_short_form_id(o[i + 3])) {
        FUZZ_CHECK(i + 9 <= last);
        hd = i + 9;
        pl = hd + o[i + 8];
        FUZZ_CHECK(pl <= last);
      }
      each(i, hd, pl, last);
      i = last;
    }
  }
}

// The checks of walk_packs, without looking at the packets.
inline void check_packs(const std::string &out) {
  walk_packs(out, [](size_t, size_t, size_t, size_t) {});
}

// The checks of walk_packs; returns the packets in order.
inline std::vector<Packet> read_packs(const std::string &out) {
  std::vector<Packet> all;
  walk_packs(out, [&](size_t i, size_t hd, size_t pl, size_t last) {
    all.push_back(Packet{uint8_t(out[i + 3]), out.substr(hd, pl - hd), out.substr(pl, last - pl)});
  });
  return all;
}

}  // namespace fuzz
