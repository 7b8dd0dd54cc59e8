// The whole converter over containers built from a compact description, so
// that the fuzzer spends its effort on block and area logic and on the
// packets' headers, not on the tens of kilobytes of every block. The
// description, all fields big-endian:
//
//   byte 0      block_format (its low byte; 1 gives long blocks)
//   byte 1      bit 0: cut the container short by the next field's bytes
//   bytes 2-3   bytes to cut off the end
//   records, until the input ends; the low two bits of a record's first
//   byte t say which:
//     0  block: video_size (2 bytes), audio_size (2 bytes); t bit 2 (bit 3)
//        sets the top half of the 32-bit video (audio) field as well
//     1-3 PES packet: stream id, flags byte 1, flags byte 2,
//        PES_header_data_length, payload length (2 bytes), x; t says
//          bits 0-1  1: true PES_packet_length, 2: length 0, 3: the true
//                    length plus x as a signed byte (a lying header)
//          bits 2-4  that many bytes of noise in front of the start code
//          bit 5     payload with embedded start codes, else without
//          bit 6     header data with time stamps as the flags ask for
//                    (right marker nibbles), else plain bytes
//          bit 7     the packet goes to the audio stream, else video
//
// Each stream is cut into the areas of the blocks in order, each area as
// many bytes as its size field allows; when the block records run out,
// blocks with full areas follow until both streams are used up. Area bytes
// past a stream's end are zeros; every byte outside the areas holds a fake
// PES header that must never be taken.
#include <algorithm>
#include <cstring>
#include <string>

#include "convert.h"

using namespace vux;

namespace {

constexpr uint8_t FILLER[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF};
constexpr int MAX_BLOCKS = 4;
constexpr size_t MAX_STREAM = MAX_BLOCKS * size_t(VIDEO_AREA_MAX);
constexpr size_t PATTERN_SIZE = 65536 + 512;

// An empty block of each size: filler in the areas, a zero header.
const std::string &empty_block(uint32_t B) {
  static std::string blocks[2];
  std::string &b = blocks[B == BLOCK_SIZE_LONG];
  if (b.empty()) {
    for (uint32_t j = 0; j < B; j++) b += char(FILLER[j % sizeof FILLER]);
    b.replace(0, BLOCK_HEADER_SIZE, BLOCK_HEADER_SIZE, '\0');
  }
  return b;
}

// Payload patterns: one that never holds 00 00 01, and one with a start
// code every 61 bytes, of packets that are taken, refused or not PES.
const uint8_t *pattern(bool with_codes) {
  static uint8_t plain[PATTERN_SIZE], coded[PATTERN_SIZE];
  if (plain[0] == 0) {
    constexpr uint8_t ids[] = {0xE0, 0xC0, 0xB3, 0xBE, 0xBA, 0xFF, 0xBD};
    for (size_t i = 0; i < PATTERN_SIZE; i++) {
      plain[i] = coded[i] = uint8_t(1 + (i * 7 + (i >> 8)) % 250);
      size_t k = i / 61;
      const uint8_t code[] = {0x00, 0x00, 0x01, ids[k % sizeof ids], 0x00, 0x03,
                              uint8_t(k & 1 ? 0x40 : 0x80), 0x00, 0x00};
      if (i % 61 < sizeof code) coded[i] = code[i % 61];
    }
  }
  return with_codes ? coded : plain;
}

void put_stamp(uint8_t *p, uint8_t prefix, uint64_t t) {
  p[0] = uint8_t(prefix << 4 | ((t >> 29) & 0x0E) | 1);
  p[1] = uint8_t(t >> 22);
  p[2] = uint8_t(((t >> 14) & 0xFE) | 1);
  p[3] = uint8_t(t >> 7);
  p[4] = uint8_t(((t << 1) & 0xFE) | 1);
}

// Appends one packet described by the record r (8 bytes) to `s`.
void add_packet(std::string &s, const uint8_t *r, unsigned serial) {
  uint8_t t = r[0], id = r[1], flags2 = r[3], h = r[4], x = r[7];
  size_t payload = size_t(r[5] << 8 | r[6]);
  bool long_form = !is_short_form_id(id);
  constexpr uint8_t noise[] = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00};
  s.append(reinterpret_cast<const char *>(noise), (t >> 2) & 7);

  uint8_t hdr[9 + 255];
  size_t hsize = long_form ? 9 + h : 6;
  uint32_t true_len = uint32_t(hsize - 6 + payload);
  uint32_t len = (t & 3) == 1 ? true_len : (t & 3) == 2 ? 0 : true_len + uint32_t(int8_t(x));
  hdr[0] = 0x00, hdr[1] = 0x00, hdr[2] = 0x01, hdr[3] = id;
  put16(hdr + 4, len);
  if (long_form) {
    hdr[6] = r[2], hdr[7] = flags2, hdr[8] = h;
    if (t & 0x40) {
      uint8_t stamps[10];
      uint64_t pts = 90000 + 3600ull * serial;
      bool dts = flags2 & 0x40;
      put_stamp(stamps, dts ? 3 : 2, pts);
      put_stamp(stamps + 5, 1, pts - 3600);
      memset(hdr + 9, 0xFF, h);
      if (flags2 & 0x80) memcpy(hdr + 9, stamps, std::min<size_t>(h, dts ? 10 : 5));
    } else {
      memcpy(hdr + 9, pattern(false) + x, h);
    }
  }
  s.append(reinterpret_cast<const char *>(hdr), hsize);
  s.append(reinterpret_cast<const char *>(pattern(t & 0x20) + (serial * 13) % 512), payload);
}

void set32(char *p, uint32_t v) {
  p[0] = char(v >> 24), p[1] = char(v >> 16), p[2] = char(v >> 8), p[3] = char(v);
}

// The valid bytes of an area: the stream's next bytes, and zeros once it
// is used up (the filler there would be taken, a pack for every 10 bytes).
void fill_area(char *area, uint32_t len, const std::string &s, size_t *pos) {
  size_t n = std::min<size_t>(len, s.size() - *pos);
  memcpy(area, s.data() + *pos, n);
  memset(area + n, 0, len - n);
  *pos += n;
}

// Appends a block with the given size fields, taking each area's bytes
// from its stream at *pos.
void add_block(std::string &c, uint32_t B, uint16_t format, uint32_t vf, uint32_t af,
               const std::string &video, size_t *vpos, const std::string &audio,
               size_t *apos) {
  size_t at = c.size();
  c += empty_block(B);
  char *blk = c.data() + at;
  set32(blk + 4, af);
  set32(blk + 8, vf);
  blk[28] = char(format >> 8), blk[29] = char(format);
  fill_area(blk + VIDEO_AREA_OFFSET, std::min(vf, VIDEO_AREA_MAX), video, vpos);
  fill_area(blk + AUDIO_AREA_OFFSET, std::min(af, AUDIO_AREA_MAX), audio, apos);
}

// Built into buffers that keep their room from input to input.
const std::string &build(const uint8_t *d, size_t size) {
  static std::string c, video, audio;
  c.clear(), video.clear(), audio.clear();
  if (size < 4) return c;
  uint16_t format = d[0];
  uint32_t B = format == 1 ? BLOCK_SIZE_LONG : BLOCK_SIZE_SHORT;
  size_t cut = d[1] & 1 ? size_t(d[2] << 8 | d[3]) : 0;

  // The packets first, then the blocks that carry them.
  unsigned serial = 0;
  for (size_t i = 4; i < size;) {
    uint8_t t = d[i];
    size_t n = (t & 3) == 0 ? 5 : 8;
    if (i + n > size) break;
    if ((t & 3) != 0) {
      std::string &s = t & 0x80 ? audio : video;
      if (s.size() < MAX_STREAM) add_packet(s, d + i, serial++);
    }
    i += n;
  }
  size_t vpos = 0, apos = 0;
  int blocks = 0;
  for (size_t i = 4; i < size && blocks < MAX_BLOCKS;) {
    uint8_t t = d[i];
    size_t n = (t & 3) == 0 ? 5 : 8;
    if (i + n > size) break;
    if ((t & 3) == 0) {
      uint32_t vf = uint32_t(d[i + 1] << 8 | d[i + 2]) | (t & 4 ? 0xFFFF0000u : 0);
      uint32_t af = uint32_t(d[i + 3] << 8 | d[i + 4]) | (t & 8 ? 0xFFFF0000u : 0);
      add_block(c, B, format, vf, af, video, &vpos, audio, &apos);
      blocks++;
    }
    i += n;
  }
  for (; blocks < MAX_BLOCKS && (vpos < video.size() || apos < audio.size()); blocks++) {
    uint32_t vf = uint32_t(std::min<size_t>(video.size() - vpos, VIDEO_AREA_MAX));
    uint32_t af = uint32_t(std::min<size_t>(audio.size() - apos, AUDIO_AREA_MAX));
    add_block(c, B, format, vf, af, video, &vpos, audio, &apos);
  }
  c.resize(c.size() - std::min(cut, c.size()));
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const std::string &c = build(data, size);
  fuzz::check_conversion(reinterpret_cast<const uint8_t *>(c.data()), c.size());
  return 0;
}
