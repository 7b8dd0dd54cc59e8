// The seek map of a recording: where in the container a conversion can
// start so that its output is, byte for byte, the tail of the whole
// conversion's output from a known offset.
//
// The converter's output depends on nothing but the bytes it has read: at
// the start of a block, its whole state is the two areas' pending bytes
// (the unfinished PES packet of each area, gathered but not yet written).
// An entry names a block k, the output offset of everything written before
// it, and for each area where its pending bytes begin (a block and an
// offset inside that block's valid area) and how many there are. A
// conversion started there first gathers those bytes again, block by block
// up to k, without scanning or writing, and then goes on as the whole
// conversion would. Entries are made only where each area's pending bytes
// are one unbroken run of its stream beginning at most RESTORE_MAX_BLOCKS
// blocks back (not where the carry-over limit spliced the stream), so a
// start reads a bounded stretch of the file.
//
// The file: a header of MAP_HEADER_SIZE bytes, then `entries` entries of
// MAP_ENTRY_SIZE bytes in the order of their blocks (so of their output
// offsets). Every field is big-endian, written and read byte by byte.
//
// A map holds for one recording as it was: the header carries the
// recording's device, inode, size and modification time, and the version
// of the converter's output rules; a map whose fields differ from the file
// (or from the running converter) describes something else and is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

namespace seekmap {

// The version of the converter's output rules: raised whenever the bytes
// the converter writes for some input change (a rule of the writer, of the
// scanner or of the driver), so that maps and validators made before
// describe another stream and are not trusted.
inline constexpr uint32_t OUTPUT_RULES = 1;

// The version of this file layout.
inline constexpr uint32_t MAP_FORMAT = 1;
inline constexpr uint8_t MAP_MAGIC[8] = {'R', 'W', 'S', 'E', 'E', 'K', 'M', '\n'};

inline constexpr size_t MAP_HEADER_SIZE = 72;
inline constexpr size_t MAP_ENTRY_SIZE = 36;

// Blocks between two entries (about 400 KB of container, a few seconds of
// a recording): a start reads at most this many blocks beyond the pending
// bytes before it reaches the wanted offset, and a gigabyte needs about
// 2,700 entries (98 KB).
inline constexpr uint32_t MAP_SPACING_BLOCKS = 8;
// The most entries one map holds (4.5 MiB of map): recordings beyond
// 5.8 GB of 49,152-byte blocks get entries further apart, so that the map
// of even the largest file stays this size.
inline constexpr uint32_t MAP_MAX_ENTRIES = 1u << 17;
// An entry is made only where each area's pending bytes begin within this
// many blocks before it: a start then reads at most about 3.7 MB to gather
// them again. Real recordings pend a packet or two (a few blocks); only a
// damaged stretch without packets pends longer.
inline constexpr uint32_t RESTORE_MAX_BLOCKS = 64;

// The folder of the maps, beside the page key in the directory of
// PATH_DB_DAT: a place the receiver's own software never lists.
inline constexpr const char *MAP_FOLDER = "receiver-web.maps";
// The folder's bound: when a new map would take it beyond either, the maps
// used longest ago (their modification time, set at every use) go first.
inline constexpr unsigned MAP_FOLDER_MAX_FILES = 64;
inline constexpr uint64_t MAP_FOLDER_MAX_BYTES = 16u << 20;

// What a map is valid for: the recording's identity as fstat gives it.
struct Identity {
  uint64_t dev, ino, size;
  int64_t mtime_sec;
  uint32_t mtime_nsec;
};

Identity identity_of(const struct stat &st);
bool same_identity(const Identity &a, const Identity &b);

struct Header {
  uint32_t format, rules;
  Identity file;
  uint32_t block_size;  // the container's block size B
  uint64_t length;      // bytes of the whole converted stream
  uint32_t entries;
  uint32_t spacing;     // blocks between entries (at least MAP_SPACING_BLOCKS)
};

// Where an area's pending bytes begin, and how many there are.
struct Pending {
  uint32_t block, offset, fill;
};

struct Entry {
  uint64_t out;    // output bytes written before block `block`
  uint32_t block;
  Pending video, audio;
};

// Writes `h` as the MAP_HEADER_SIZE bytes at `p` (magic included).
void put_header(uint8_t *p, const Header &h);
// Reads the header from the `len` bytes at `p`. True when they hold a
// header of this format with this converter's output rules and a sane
// block size; false (with `h` undefined) otherwise.
bool read_header(const uint8_t *p, size_t len, Header *h);
// True when `h` describes the recording `file` and a map file of
// `map_size` bytes holds exactly its entries.
bool header_fits(const Header &h, const Identity &file, uint64_t map_size);

void put_entry(uint8_t *p, const Entry &e);
// Reads an entry from the MAP_ENTRY_SIZE bytes at `p`.
Entry read_entry(const uint8_t *p);

// The map's file name for a recording: "<dev>-<ino>.map" in hex, at most
// MAP_NAME_MAX bytes with its NUL. The recording's name is not in it, so a
// renamed recording keeps its map.
inline constexpr size_t MAP_NAME_MAX = 40;
void map_name(const Identity &file, char out[MAP_NAME_MAX]);

}  // namespace seekmap
