// The seek map's file format: the header with the recording's identity,
// the entries, and the map's file name. Pure functions over byte buffers.
#include "seek_map.h"

#include <cstring>
#include <initializer_list>

namespace seekmap {

namespace {

// Field offsets of the header.
constexpr size_t H_MAGIC = 0, H_FORMAT = 8, H_RULES = 12, H_DEV = 16, H_INO = 24, H_SIZE = 32,
                 H_MTIME = 40, H_MTIME_NSEC = 48, H_BLOCK = 52, H_LENGTH = 56, H_ENTRIES = 64,
                 H_SPACING = 68;
// The spacing field is last: its end must be the 72-byte header, so moving or adding a field
// without changing MAP_HEADER_SIZE fails to compile.
static_assert(H_SPACING + 4 == MAP_HEADER_SIZE);

// The two block sizes a container may have (49,152 and 59,392 bytes).
constexpr uint32_t BLOCK_SHORT = 0xC000, BLOCK_LONG = 0xE800;

// Most significant byte first: 0x0A0B0C0D is written as 0A 0B 0C 0D on any host.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
// The high word goes first, so the eight bytes are big-endian as a whole.
void put64(uint8_t *p, uint64_t v) {
  put32(p, uint32_t(v >> 32));
  put32(p + 4, uint32_t(v));
}
uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

// A Pending takes 12 bytes: block, offset, fill.
void put_pending(uint8_t *p, const Pending &a) {
  put32(p, a.block);
  put32(p + 4, a.offset);
  put32(p + 8, a.fill);
}
Pending get_pending(const uint8_t *p) { return {get32(p), get32(p + 4), get32(p + 8)}; }

}  // namespace

Identity identity_of(const struct stat &st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
          uint32_t(st.st_mtim.tv_nsec)};
}

bool same_identity(const Identity &a, const Identity &b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec;
}

void put_header(uint8_t *p, const Header &h) {
  memcpy(p + H_MAGIC, MAP_MAGIC, sizeof MAP_MAGIC);
  put32(p + H_FORMAT, h.format);
  put32(p + H_RULES, h.rules);
  put64(p + H_DEV, h.file.dev);
  put64(p + H_INO, h.file.ino);
  put64(p + H_SIZE, h.file.size);
  // The seconds travel as their bit pattern; read_header casts them back to int64_t, so a negative
  // time survives the round trip.
  put64(p + H_MTIME, uint64_t(h.file.mtime_sec));
  put32(p + H_MTIME_NSEC, h.file.mtime_nsec);
  put32(p + H_BLOCK, h.block_size);
  put64(p + H_LENGTH, h.length);
  put32(p + H_ENTRIES, h.entries);
  put32(p + H_SPACING, h.spacing);
}

bool read_header(const uint8_t *p, size_t len, Header *h) {
  // A buffer shorter than the header is refused before any byte of it is read.
  if (len < MAP_HEADER_SIZE || memcmp(p + H_MAGIC, MAP_MAGIC, sizeof MAP_MAGIC) != 0) return false;
  h->format = get32(p + H_FORMAT);
  h->rules = get32(p + H_RULES);
  h->file = {get64(p + H_DEV), get64(p + H_INO), get64(p + H_SIZE), int64_t(get64(p + H_MTIME)),
             get32(p + H_MTIME_NSEC)};
  h->block_size = get32(p + H_BLOCK);
  h->length = get64(p + H_LENGTH);
  h->entries = get32(p + H_ENTRIES);
  h->spacing = get32(p + H_SPACING);
  // Every map has the entry of block 0; its output is whole packs.
  return h->format == MAP_FORMAT && h->rules == OUTPUT_RULES &&
         (h->block_size == BLOCK_SHORT || h->block_size == BLOCK_LONG) && h->entries >= 1 &&
         h->entries <= MAP_MAX_ENTRIES && h->spacing >= MAP_SPACING_BLOCKS && h->length % 2048 == 0;
}

// The size is computed in 64 bits: three entries need exactly 72 + 3 × 36 = 180 bytes, so a cut or
// grown file fails.
bool header_fits(const Header &h, const Identity &file, uint64_t map_size) {
  return same_identity(h.file, file) &&
         map_size == MAP_HEADER_SIZE + uint64_t(h.entries) * MAP_ENTRY_SIZE;
}

// Entry layout: out at 0, block at 8, video at 12, audio at 24, ending at 36, MAP_ENTRY_SIZE.
void put_entry(uint8_t *p, const Entry &e) {
  put64(p, e.out);
  put32(p + 8, e.block);
  put_pending(p + 12, e.video);
  put_pending(p + 24, e.audio);
}

Entry read_entry(const uint8_t *p) {
  return {get64(p), get32(p + 8), get_pending(p + 12), get_pending(p + 24)};
}

// Dev and ino each become 16 hex digits, most significant first, each followed by '-': dev 0x801
// and ino 0x2a give "0000000000000801-000000000000002a.map", 37 bytes and the NUL, within
// MAP_NAME_MAX.
void map_name(const Identity &file, char out[MAP_NAME_MAX]) {
  static const char DIGITS[] = "0123456789abcdef";
  char *o = out;
  for (uint64_t v : {file.dev, file.ino}) {
    for (int shift = 60; shift >= 0; shift -= 4) *o++ = DIGITS[(v >> shift) & 15];
    *o++ = '-';
  }
  // The dash after ino becomes the dot before the extension.
  o[-1] = '.';
  // Four bytes: "map" and its NUL.
  memcpy(o, "map", 4);
}

}  // namespace seekmap
