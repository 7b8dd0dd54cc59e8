// Program-stream writer of vux2mpeg: stuffing, padding and splitting of PES
// packets into 2048-byte packs, and the buffered output they go to.
#include "writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "format.h"

namespace vux {

namespace {

// 00 00 01 BA, then '01', SCR base 0 with its three marker bits, SCR
// extension 0 and a marker bit, program_mux_rate 0 with two marker bits, and
// reserved bits and pack_stuffing_length written as 0.
constexpr uint8_t PACK_HEADER[PACK_HEADER_SIZE] = {
    0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
    0x04, 0x01, 0x00, 0x00, 0x03, 0x00};

// The last piece of a split packet takes at most this many bytes with
// stuffing; below it the room is too large for the header and is padded.
constexpr int32_t LAST_PIECE_STUFF_MIN = PES_D_SIZE - MAX_HEADER_DATA;  // 1770
// A short-form piece that does not fill its pack must leave room for a
// padding packet.
constexpr int32_t SHORT_PIECE_MAX = PES_PACKET_LEN - PADDING_MIN;  // 2022

ssize_t fd_write(void *ctx, const void *buf, size_t n) {
  return ::write(int(reinterpret_cast<intptr_t>(ctx)), buf, n);
}

inline void append(PsOutput *out, const void *data, size_t len) {
  if (out->failed) return;
  if (out->fill + len > sizeof out->buf && flush_output(out) < 0) return;
  memcpy(out->buf + out->fill, data, len);
  out->fill += len;
}

inline void append_ff(PsOutput *out, int32_t count) {
  if (out->failed || count <= 0) return;
  if (out->fill + size_t(count) > sizeof out->buf && flush_output(out) < 0) return;
  memset(out->buf + out->fill, 0xFF, size_t(count));
  out->fill += size_t(count);
}

// A packet shorter than its own header claims: one pack of padding in its
// place.
void write_padding_pack(PsOutput *out) {
  write_pack_header(out);
  write_pedding(out, PES_PER_PACK);
}

// The last r bytes (1 <= r <= 2024) of a split packet, in a pack of their
// own behind a 9-byte header: stuffed when the room fits the header, else
// padded.
void write_last_piece(PsOutput *out, uint8_t id, const uint8_t *data, int32_t r) {
  int32_t f = PES_D_SIZE - r;
  write_pack_header(out);
  if (r >= LAST_PIECE_STUFF_MIN) {
    write_new_pes_header(out, id, r, f);
    append_ff(out, f);
    write_pes(out, data, r);
  } else {
    write_new_pes_header(out, id, r, 0);
    write_pes(out, data, r);
    write_pedding(out, f);
  }
}

// Short-form packets: the data behind the 6-byte header, in pieces.
void write_short_form(PsOutput *out, const uint8_t *packet, int32_t n) {
  uint8_t id = packet[PES_STREAM_ID];
  const uint8_t *data = packet + SHORT_HEADER_SIZE;
  int32_t left = n - SHORT_HEADER_SIZE;
  do {
    int32_t piece = left >= PES_PACKET_LEN ? PES_PACKET_LEN
                    : left <= SHORT_PIECE_MAX ? left : SHORT_PIECE_MAX;
    write_pack_header(out);
    // Six header bytes only, so the long form's extra bytes are taken off.
    write_new_pes_header(out, id, piece - LONG_HEADER_EXTRA, 0);
    write_pes(out, data, piece);
    if (piece < PES_PACKET_LEN) write_pedding(out, PES_PACKET_LEN - piece);
    data += piece;
    left -= piece;
  } while (left > 0);
}

// The rules for a long-form packet of n bytes with c bytes of header data;
// the header is changed in a copy, the caller's bytes stay as they were.

// It fits one pack, and the room f = 2034 - n goes into its header as
// stuffing, in front of the payload (c + f <= 255).
void write_stuffed(PsOutput *out, const uint8_t *packet, int32_t n, int32_t c) {
  int32_t f = PES_PER_PACK - n;
  uint8_t hdr[LONG_HEADER_SIZE];
  memcpy(hdr, packet, sizeof hdr);
  change_pes_header(hdr, n - LONG_HEADER_SIZE - c, c + f);
  write_pack_header(out);
  write_pes_header(out, hdr);
  write_pes(out, packet + LONG_HEADER_SIZE, c);
  append_ff(out, f);
  write_pes(out, packet + LONG_HEADER_SIZE + c, n - LONG_HEADER_SIZE - c);
}

// It fits one pack with room for a padding packet (f >= 6): written
// unchanged but for its true length, then the padding.
void write_padded(PsOutput *out, const uint8_t *packet, int32_t n) {
  uint8_t hdr[LONG_HEADER_SIZE];
  memcpy(hdr, packet, sizeof hdr);
  put16(hdr + PES_LENGTH, uint32_t(n - SHORT_HEADER_SIZE));
  write_pack_header(out);
  write_pes_header(out, hdr);
  write_pes(out, packet + LONG_HEADER_SIZE, n - LONG_HEADER_SIZE);
  write_pedding(out, PES_PER_PACK - n);
}

// It leaves too little room for a padding packet (f < 6) and too much for
// its header: the last 6 - f bytes move to a pack of their own.
void write_with_moved_tail(PsOutput *out, const uint8_t *packet, int32_t n) {
  int32_t r = PADDING_MIN - (PES_PER_PACK - n), m = n - r;
  write_padded(out, packet, m);
  write_last_piece(out, packet[PES_STREAM_ID], packet + m, r);
}

// It is larger than a pack: its own header (with its time stamps) goes out
// in the first piece, the continuation pieces carry none.
void write_split(PsOutput *out, const uint8_t *packet, int32_t n) {
  uint8_t id = packet[PES_STREAM_ID];
  uint8_t hdr[LONG_HEADER_SIZE];
  memcpy(hdr, packet, sizeof hdr);
  put16(hdr + PES_LENGTH, PES_PACKET_LEN);
  write_pack_header(out);
  write_pes_header(out, hdr);
  write_pes(out, packet + LONG_HEADER_SIZE, PES_PER_PACK - LONG_HEADER_SIZE);
  const uint8_t *p = packet + PES_PER_PACK;
  int32_t left = n - PES_PER_PACK;
  while (left > PES_D_SIZE - 1) {
    write_pack_header(out);
    write_new_pes_header(out, id, PES_D_SIZE, 0);
    write_pes(out, p, PES_D_SIZE);
    p += PES_D_SIZE;
    left -= PES_D_SIZE;
  }
  if (left > 0) write_last_piece(out, id, p, left);
}

}  // namespace

Sink fd_sink(int fd) { return Sink{fd_write, reinterpret_cast<void *>(intptr_t(fd))}; }

void init_output(PsOutput *out, Sink dst) {
  out->dst = dst;
  out->fill = 0;
  out->flushed = 0;
  out->failed = false;
}

int flush_output(PsOutput *out) {
  if (out->failed) return -1;
  size_t done = 0;
  while (done < out->fill) {
    ssize_t w = out->dst.write(out->dst.ctx, out->buf + done, out->fill - done);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;  // no progress and no reason: do not spin
    uint64_t in_pack = (out->flushed + done) % PACK_SIZE;
    perror(in_pack < PACK_HEADER_SIZE ? "pack_header write" : "pes header write");
    out->failed = true;
    return -1;
  }
  out->flushed += done;
  out->fill = 0;
  return 0;
}

void write_pack_header(PsOutput *out) {
  // A pack never straddles two writes unless it is larger than the buffer.
  if (out->fill + PACK_SIZE > sizeof out->buf) flush_output(out);
  append(out, PACK_HEADER, sizeof PACK_HEADER);
}

void write_new_pes_header(PsOutput *out, uint8_t id, int32_t payload, int32_t stuffing) {
  uint8_t h[LONG_HEADER_SIZE] = {0x00, 0x00, 0x01, id, 0, 0, 0x80, 0x00, uint8_t(stuffing)};
  put16(h + PES_LENGTH, uint32_t(payload + stuffing + LONG_HEADER_EXTRA));
  append(out, h, is_short_form_id(id) ? SHORT_HEADER_SIZE : LONG_HEADER_SIZE);
}

void write_pes_header(PsOutput *out, const uint8_t *header) {
  append(out, header, LONG_HEADER_SIZE);
}

void change_pes_header(uint8_t *packet, int32_t payload, int32_t header_data_len) {
  put16(packet + PES_LENGTH, uint32_t(payload + header_data_len + LONG_HEADER_EXTRA));
  packet[PES_HDR_DATA_LEN] = uint8_t(header_data_len);
}

void write_pes(PsOutput *out, const uint8_t *data, int32_t len) {
  if (len > 0) append(out, data, size_t(len));
}

void write_pedding(PsOutput *out, int32_t R) {
  write_new_pes_header(out, PADDING_STREAM_ID, R - LONG_HEADER_SIZE, 0);
  append_ff(out, R - SHORT_HEADER_SIZE);
}

int _write_pes_packet(PsOutput *out, const uint8_t *packet, int32_t n) {
  if (out->failed) return -1;
  bool short_form = n >= SHORT_HEADER_SIZE && is_short_form_id(packet[PES_STREAM_ID]);
  int32_t c = n >= LONG_HEADER_SIZE ? packet[PES_HDR_DATA_LEN] : 0;
  int32_t room = PES_PER_PACK - n;
  if (n < SHORT_HEADER_SIZE || (!short_form && n < LONG_HEADER_SIZE + c))
    write_padding_pack(out);
  else if (short_form)
    write_short_form(out, packet, n);
  else if (room > 0 && c + room <= MAX_HEADER_DATA)
    write_stuffed(out, packet, n, c);
  else if (room >= PADDING_MIN)
    write_padded(out, packet, n);
  else if (room > 0)
    write_with_moved_tail(out, packet, n);
  else
    write_split(out, packet, n);
  return out->failed ? -1 : 0;
}

int32_t pes_packet_packs(const uint8_t *packet, int32_t n) {
  // The same ladder as _write_pes_packet, rung by rung.
  bool short_form = n >= SHORT_HEADER_SIZE && is_short_form_id(packet[PES_STREAM_ID]);
  int32_t c = n >= LONG_HEADER_SIZE ? packet[PES_HDR_DATA_LEN] : 0;
  int32_t room = PES_PER_PACK - n;
  if (n < SHORT_HEADER_SIZE || (!short_form && n < LONG_HEADER_SIZE + c)) return 1;
  if (short_form) {
    int32_t left = n - SHORT_HEADER_SIZE, packs = 0;
    do {
      int32_t piece = left >= PES_PACKET_LEN ? PES_PACKET_LEN
                      : left <= SHORT_PIECE_MAX ? left : SHORT_PIECE_MAX;
      packs++;
      left -= piece;
    } while (left > 0);
    return packs;
  }
  if (room > 0 && (c + room <= MAX_HEADER_DATA || room >= PADDING_MIN)) return 1;
  if (room > 0) return 2;  // the moved tail's own pack
  // The first piece, then pieces of PES_D_SIZE, the last one shorter.
  return 1 + (n - PES_PER_PACK + PES_D_SIZE - 1) / PES_D_SIZE;
}

}  // namespace vux
