// The PES scanner over any bytes, compared on every view with the plain
// model in scanner_model.h: the same offsets, sizes and header records from
// each function. Walking the buffer packet by packet, as the converter
// does, must end.
#include <cstdint>
#include <cstring>

#include "check.h"
#include "scanner.h"
#include "scanner_model.h"

using namespace vux;

namespace {

void same_record(const pes_hdrinfo &info, const model::Header &h) {
  FUZZ_CHECK(info.stream_id == (h.id < 0 ? 0 : h.id));
  FUZZ_CHECK(info.pes_packet_length == h.length);
}

void check_view(const uint8_t *d, int32_t len) {
  FUZZ_CHECK(find_pes_stcode(d, len) == model::first_start(d, len));

  pes_hdrinfo info;
  model::Header h = model::read_header(d, len);
  FUZZ_CHECK(get_pes_hdrinfo(&info, d, len) == h.accepted);
  same_record(info, h);

  h = model::Header{};
  int32_t s = find_pes_pkt_start(d, len, &info);
  FUZZ_CHECK(s == model::packet_start(d, len, &h));
  if (s >= 0) same_record(info, h);

  int32_t n = -5, model_n = -5;
  int32_t f = find_pes_full_pkt(d, len, &n, &info);
  FUZZ_CHECK(f == model::full_packet(d, len, &model_n, &h));
  FUZZ_CHECK(n == model_n);
  if (f >= 0) same_record(info, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto *d = static_cast<const uint8_t *>(data);
  int32_t len = int32_t(size);
  check_view(d, len);

  // The converter's walk: packet after packet, the rest kept.
  int32_t c = 0, steps = 0;
  pes_hdrinfo info;
  int32_t n;
  for (;;) {
    int32_t s = find_pes_full_pkt(d + c, len - c, &n, &info);
    if (s < 0) break;
    FUZZ_CHECK(n > 0 && c + s + n <= len);
    c += s + n;
    FUZZ_CHECK(++steps <= len);
    if (steps <= 8) check_view(d + c, len - c);
  }
  return 0;
}
