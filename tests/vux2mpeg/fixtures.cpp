/*
 * Builds test inputs byte by byte (big-endian fields, long- and short-form PES packets, pattern
 * fill and container blocks), runs a whole conversion over a memory source and sink, and reads the
 * converter's output back as packs of PES packets. read_packs fails the current test as soon as a
 * pack does not start with the fixed pack header or its packets do not end exactly at the pack's
 * end. stream_payload builds on read_packs. same_packs locates the first differing byte of two
 * outputs by pack and offset.
 */
#include "fixtures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "scanner.h"

// Each value is kept as its low byte, so 0x1FF gives the byte 0xFF.
Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b += char(v);
  return b;
}
// Only the low 16 bits of v are written, high byte first: 0x1234 gives 12 34. be32 joins two
// halves: 0x01020304 gives 01 02 03 04.
Bytes be16(uint32_t v) { return bytes({int(v >> 8 & 0xFF), int(v & 0xFF)}); }
Bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

Bytes pes(uint8_t id, const Bytes &header_data, const Bytes &payload, uint8_t flags,
          bool length0) {
  // L counts the bytes after the length field: the 0x80, flags and header-length bytes plus header
  // data and payload. With 5 bytes of header data and a 100-byte payload, L is 108.
  size_t L = 3 + header_data.size() + payload.size();
  return bytes({0, 0, 1, id}) + be16(length0 ? 0 : uint32_t(L)) +
         bytes({0x80, flags, int(header_data.size())}) + header_data + payload;
}

Bytes short_pes(uint8_t id, const Bytes &payload, bool length0) {
  return bytes({0, 0, 1, id}) + be16(length0 ? 0 : uint32_t(payload.size())) + payload;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n, 0);
  // Every byte lies in 0x20..0xE7, so no 00 or 01 byte can occur and no start code prefix can
  // form.
  for (size_t i = 0; i < n; i++) b[i] = char(0x20 + (i * 7 + seed) % 200);
  return b;
}

Bytes container_block(const block_contents &b, uint8_t filler) {
  // The block starts as all filler. Its header is zeroed, and a negative size field becomes that
  // area's real length, so a test can declare a size that differs from the bytes actually given.
  Bytes blk(b.size, char(filler));
  Bytes h(vux::BLOCK_HEADER_SIZE, 0);
  h.replace(vux::AUDIO_SIZE_FIELD, 4,
            be32(uint32_t(b.audio_field < 0 ? b.audio.size() : b.audio_field)));
  h.replace(vux::VIDEO_SIZE_FIELD, 4,
            be32(uint32_t(b.video_field < 0 ? b.video.size() : b.video_field)));
  h.replace(vux::BLOCK_FORMAT_FIELD, 2, be16(b.format));
  blk.replace(0, h.size(), h);
  blk.replace(vux::VIDEO_AREA_OFFSET, b.video.size(), b.video);
  blk.replace(vux::AUDIO_AREA_OFFSET, b.audio.size(), b.audio);
  return blk;
}

conversion convert_memory(mem_source src, mem_sink dst) {
  // One PsOutput serves every call; init_output points it at the new sink before each conversion.
  static vux::PsOutput out;
  vux::Buffers bufs{};
  EXPECT_EQ(vux::alloc_buffers(&bufs), 0);
  vux::Source in = src.source();
  vux::init_output(&out, dst.sink());
  int status = vux::convert(&in, &out, bufs, 0);
  vux::free_buffers(&bufs);
  return {status, dst.data};
}

std::vector<std::vector<pes_read>> read_packs(const Bytes &out) {
  // The exact 14 bytes every pack must begin with; packets are parsed from offset 14 on.
  static const Bytes pack_header =
      bytes({0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00});
  std::vector<std::vector<pes_read>> packs;
  EXPECT_EQ(out.size() % vux::PACK_SIZE, 0u) << "output is not whole packs";
  // Only whole packs are read; a trailing partial pack is ignored once the size expectation has
  // failed.
  for (size_t p = 0; p + vux::PACK_SIZE <= out.size(); p += vux::PACK_SIZE) {
    Bytes pack = out.substr(p, vux::PACK_SIZE);
    if (pack.compare(0, 14, pack_header) != 0) {
      ADD_FAILURE() << "pack " << p / 2048 << " lacks the pack header";
      return packs;
    }
    std::vector<pes_read> pkts;
    size_t i = 14;
    while (i < pack.size()) {
      auto u = [&](size_t k) { return uint8_t(pack[k]); };
      // Each packet needs at least its six bytes of prefix, id and length inside the pack.
      if (i + 6 > pack.size() || pack.compare(i, 3, bytes({0, 0, 1})) != 0 || u(i + 3) < 0xBC) {
        ADD_FAILURE() << "pack " << p / 2048 << ": no PES packet at " << i;
        return packs;
      }
      pes_read r{u(i + 3), uint16_t(u(i + 4) << 8 | u(i + 5)), {}, {}};
      size_t end = i + 6 + r.length;
      if (end > pack.size()) {
        ADD_FAILURE() << "pack " << p / 2048 << ": packet at " << i << " overruns the pack";
        return packs;
      }
      if (vux::is_short_form_id(r.id)) {
        r.payload = pack.substr(i + 6, r.length);
      } else {
        // In the long form, byte 8 gives the header-data length h, and the header data starts at
        // byte 9. For a length of 2028 and h = 5, the payload is 2028 - 3 - 5 = 2020 bytes.
        size_t h = u(i + 8);
        if (r.length < 3 + h) {
          ADD_FAILURE() << "pack " << p / 2048 << ": header data beyond the packet";
          return packs;
        }
        r.header_data = pack.substr(i + 9, h);
        r.payload = pack.substr(i + 9 + h, end - (i + 9 + h));
      }
      pkts.push_back(r);
      // The next packet starts right behind this one, so the loop ends only when the packets fill
      // the pack exactly.
      i = end;
    }
    packs.push_back(pkts);
  }
  return packs;
}

Bytes stream_payload(const Bytes &out, uint8_t id) {
  Bytes all;
  for (auto &pack : read_packs(out))
    for (auto &r : pack)
      if (r.id == id) all += r.payload;
  return all;
}

::testing::AssertionResult same_packs(const Bytes &got, const Bytes &want) {
  if (got == want) return ::testing::AssertionSuccess();
  // at stops at the first differing byte, or at the shorter length when one output is a prefix of
  // the other; byte() then prints "(end)" for the shorter side.
  const size_t n = std::min(got.size(), want.size());
  size_t at = 0;
  while (at < n && got[at] == want[at]) at++;
  auto byte = [](const Bytes &b, size_t i) {
    char hex[8];
    if (i >= b.size()) return std::string("(end)");
    snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(b[i]));
    return std::string(hex);
  };
  // A difference at offset 2052 is reported as pack 1, byte 4.
  return ::testing::AssertionFailure()
         << "outputs differ first in pack " << at / vux::PACK_SIZE << ", byte "
         << at % vux::PACK_SIZE << " (offset " << at << "): got " << byte(got, at)
         << ", want " << byte(want, at) << "; got " << got.size() << " bytes ("
         << got.size() / vux::PACK_SIZE << " packs), want " << want.size() << " bytes ("
         << want.size() / vux::PACK_SIZE << " packs)";
}
