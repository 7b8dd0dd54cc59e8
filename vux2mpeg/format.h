// Facts of the formats vux2mpeg reads and writes that more than one part of
// it needs, and the big-endian field access they are read and written with.
// Fields go byte by byte, so the code is the same on the receiver's
// big-endian CPU and on a little-endian one.
#pragma once

#include <cstdint>

namespace vux {

inline constexpr uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

inline constexpr uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline constexpr void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// PES packets (ISO/IEC 13818-1).

// Stream ids from this value up are packet starts; below it are the program
// end code, pack and system headers and the video start codes.
inline constexpr uint8_t FIRST_PES_STREAM_ID = 0xBC;
inline constexpr uint8_t PADDING_STREAM_ID = 0xBE;

// True for the ids whose header is only prefix, id and PES_packet_length
// (padding, private stream 2, ECM, EMM, DSM-CC, H.222.1 type E, directory);
// all other ids carry the long header with flags and header data.
inline constexpr bool is_short_form_id(uint8_t id) {
  switch (id) {
    case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return true;
    default:
      return false;
  }
}

// Offsets inside a PES header: the stream id and PES_packet_length (both
// forms), then the long form's two flag bytes, PES_header_data_length and
// the header data.
inline constexpr int32_t PES_STREAM_ID = 3;
inline constexpr int32_t PES_LENGTH = 4;
inline constexpr int32_t PES_FLAGS1 = 6;        // '10', scrambling, priority, ...
inline constexpr int32_t PES_FLAGS2 = 7;        // PTS_DTS_flags in the top two bits
inline constexpr int32_t PES_HDR_DATA_LEN = 8;  // PES_header_data_length
inline constexpr int32_t PES_HDR_DATA = 9;      // first header-data byte
// PES_packet_length counts the bytes behind the short header, so a packet
// of length L occupies L + SHORT_HEADER_SIZE bytes.
inline constexpr int32_t SHORT_HEADER_SIZE = 6;
inline constexpr int32_t LONG_HEADER_SIZE = 9;
// What the long header adds: the two flag bytes and PES_header_data_length,
// counted in PES_packet_length before the header data.
inline constexpr int32_t LONG_HEADER_EXTRA = LONG_HEADER_SIZE - SHORT_HEADER_SIZE;  // 3

}  // namespace vux
