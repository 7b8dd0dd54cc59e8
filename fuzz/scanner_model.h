// A second PES scanner, written plainly from the format's rules: every
// search walks the buffer byte by byte and every test reads the bytes it
// names. It is slow and obvious on purpose; the fuzz targets compare the
// converter's scanner with it on every input.
#pragma once

#include <cstdint>

namespace model {

struct Header {
  int accepted;
  int id;      // -1 when fewer than 4 bytes are valid
  int length;  // PES_packet_length; 0 when fewer than 6 bytes are valid
};

inline bool is_short_form(int id) {
  return id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

// 00 00 01 and a stream id of 0xBC or more, all four bytes within len.
inline bool start_at(const uint8_t *d, int32_t len, int32_t i) {
  if (i < 0 || i + 4 > len) return false;
  return d[i] == 0x00 && d[i + 1] == 0x00 && d[i + 2] == 0x01 && d[i + 3] >= 0xBC;
}

inline int32_t first_start(const uint8_t *d, int32_t len) {
  for (int32_t i = 0; i < len; i++)
    if (start_at(d, len, i)) return i;
  return -1;
}

inline Header read_header(const uint8_t *d, int32_t len) {
  Header h{0, -1, 0};
  if (len < 4) return h;
  h.id = d[3];
  if (len >= 6) h.length = d[4] * 256 + d[5];
  if (is_short_form(h.id)) {
    h.accepted = len >= 6;
    return h;
  }
  if (h.id < 0xBC) return h;
  // Prefix, id, length, two flag bytes and the header-data length: nine
  // bytes, then the header data, all of which must be here.
  if (len < 9) return h;
  if ((d[6] >> 6) != 2) return h;
  bool pts = d[7] & 0x80, dts = d[7] & 0x40;
  if (9 + d[8] > len) return h;
  if (pts) {
    // The marker nibble of the PTS, and of the DTS five bytes behind it.
    if (len <= 9) return h;
    if (dts && (d[9] >> 4) != 3) return h;
    if (!dts && (d[9] >> 4) != 2) return h;
    if (dts) {
      if (len <= 14) return h;
      if ((d[14] >> 4) != 1) return h;
    }
  }
  h.accepted = 1;
  return h;
}

// The first start whose header is accepted; a refused one is passed over by
// four bytes. *h is that header's record.
inline int32_t packet_start(const uint8_t *d, int32_t len, Header *h) {
  int32_t i = 0;
  while (i < len) {
    if (!start_at(d, len, i)) {
      i++;
      continue;
    }
    *h = read_header(d + i, len - i);
    if (h->accepted) return i;
    i += 4;
  }
  return -1;
}

// The first complete packet: its start, and its size in *size (0 when there
// is none).
inline int32_t full_packet(const uint8_t *d, int32_t len, int32_t *size, Header *h) {
  *size = 0;
  int32_t s = packet_start(d, len, h);
  if (s < 0) return -1;
  if (h->length > 0) {
    if (s + 6 + h->length > len) return -1;
    *size = 6 + h->length;
    return s;
  }
  // Length 0: up to the next accepted start at least 4 bytes further on.
  for (int32_t t = s + 4; t < len; t++) {
    Header next;
    if (start_at(d, len, t) && (next = read_header(d + t, len - t)).accepted) {
      *size = t - s;
      return s;
    }
    if (start_at(d, len, t)) t += 3;
  }
  return -1;
}

}  // namespace model
