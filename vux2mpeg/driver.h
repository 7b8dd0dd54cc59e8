// Container reader and conversion driver of vux2mpeg.
//
// A recording is a sequence of blocks of one fixed size B (decided by the
// first block's header). Each block holds a 280-byte header, a video area at
// offset 512 and an audio area at offset 37,376; the areas of consecutive
// blocks, each cut to its valid length, form the video and the audio PES
// stream. The driver reads the input strictly forward (a pipe serves as
// well as a file), gathers each area's bytes into that area's reassembly
// buffer, and hands every complete PES packet the scanner finds there to the
// writer.
//
// All multi-byte header fields are big-endian and unsigned:
//   offset 4, 4 bytes   audio_size    valid audio bytes, above 11,776 taken as 11,776
//   offset 8, 4 bytes   video_size    valid video bytes, above 36,864 taken as 36,864
//   offset 28, 2 bytes  block_format  first block only: 1 gives B = 59,392, else 49,152
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

#include "seek_map.h"
#include "writer.h"

namespace vux {

inline constexpr uint32_t BLOCK_HEADER_SIZE = 280;
inline constexpr uint32_t AUDIO_SIZE_FIELD = 4;
inline constexpr uint32_t VIDEO_SIZE_FIELD = 8;
inline constexpr uint32_t BLOCK_FORMAT_FIELD = 28;
inline constexpr uint32_t VIDEO_AREA_OFFSET = 0x200;   // 512
inline constexpr uint32_t VIDEO_AREA_MAX = 0x9000;     // 36,864
inline constexpr uint32_t AUDIO_AREA_OFFSET = 0x9200;  // 37,376
inline constexpr uint32_t AUDIO_AREA_MAX = 0x2E00;     // 11,776
inline constexpr uint32_t BLOCK_SIZE_SHORT = 0xC000;   // 49,152
inline constexpr uint32_t BLOCK_SIZE_LONG = 0xE800;    // 59,392: block_format 1
// After every scan an area's pending bytes are cut to this, so that one
// more area of the largest size always fits behind them.
inline constexpr uint32_t CARRY_OVER_LIMIT = 0x80010;  // 524,304
inline constexpr size_t VIDEO_BUFFER_SIZE = CARRY_OVER_LIMIT + VIDEO_AREA_MAX;
inline constexpr size_t AUDIO_BUFFER_SIZE = CARRY_OVER_LIMIT + AUDIO_AREA_MAX;
inline constexpr size_t DUMMY_SIZE = 65536;

// Where input comes from: read(2) semantics (bytes read, 0 at the end, or -1
// with errno), and readv(2) where the source has it. `error` is set by
// _read when a read fails.
//
// A skip is not read at once: it waits in `skip` and is read into `dummy`
// by the same call that reads the next wanted bytes into their place (one
// readv), so a block costs three reads (header, video area, audio area)
// and every wanted byte is copied once, straight where it is used.
struct Source {
  ssize_t (*read)(void *ctx, void *buf, size_t n);
  void *ctx;
  int error;  // errno of a failed read, else 0
  ssize_t (*readv)(void *ctx, const struct iovec *iov, int n) = nullptr;
  uint32_t skip = 0;  // bytes to pass over before the next read
};

// A source over descriptor `fd`.
Source fd_source(int fd);

// A source over the regular file `fd` from byte `pos` on, read with pread:
// the descriptor's offset, which other processes reading the same
// recording may share, is neither used nor moved. `at` must outlive the
// source.
struct FileAt {
  int fd;
  uint64_t pos;
};
Source file_source(FileAt *at);

// Not a memory address: the input position.
// It counts the bytes requested from the input so far, modulo 2^32. Only
// differences of it are used, so inputs of 4 GiB and more are followed
// correctly.
extern uint32_t address;
// The scratch buffer of _lseeki64: skipped input is read into it and
// discarded.
extern uint8_t dummy[DUMMY_SIZE];

// Not read(2): gathers a whole run of input, counting it in `address`.
// Adds `size` to `address`, then reads until `size` bytes have arrived, the
// input ends or a read fails (EINTR is retried; another failure sets
// in->error). Returns the number of bytes gathered: anything but `size`
// means the input has ended.
uint32_t _read(Source *in, uint8_t *buf, uint32_t size);

// Never seeks: skips forward by reading, and always returns 1.
// Moves the input forward to `offset`: the next _read first reads
// offset - address bytes (modulo 2^32) into `dummy`. Only SEEK_SET is
// supported. Always 1: an end of the input inside the skipped bytes shows
// at the next _read.
int _lseeki64(Source *in, uint32_t offset, int whence);

// The two reassembly buffers, allocated once per conversion.
struct Buffers {
  uint8_t *video;  // VIDEO_BUFFER_SIZE bytes
  uint8_t *audio;  // AUDIO_BUFFER_SIZE bytes
};
// 0, or -1 with nothing allocated.
int alloc_buffers(Buffers *b);
void free_buffers(Buffers *b);

// What a conversion reports as it goes: block_done after every block with
// the bytes of the blocks so far, end once when the block loop is left.
struct Progress {
  void (*block_done)(void *ctx, uint64_t done);
  void (*end)(void *ctx);
  void *ctx;
};

// Converts the container read from `in` into packs on `out` (flushed at the
// end), telling `shown` (when not null) how far it got. Returns the exit
// status: 0 when the input was worked through (also when it was empty or
// ended inside a block), 1 when a read or a write failed (reported on
// standard error; what was converted before is kept).
int convert(Source *in, PsOutput *out, const Buffers &bufs, const Progress *shown);

// Where a map build is told, at the start of a block, that a conversion can
// start there: the entry, for a block at least `spacing` blocks behind the
// one told before (block 0 always).
struct Checkpoints {
  uint32_t spacing;
  void (*entry)(void *ctx, const seekmap::Entry &e);
  void *ctx;
};

// Works through the container as convert does, but counts the packs
// instead of writing them, and tells `points` where a conversion can start.
// Sets *length to the bytes convert would write and *block_size to the
// container's B (0 for an input without a whole first header). Returns
// convert's exit status (1: a read failed, said on standard error).
int measure(Source *in, const Buffers &bufs, const Checkpoints &points, uint64_t *length,
            uint32_t *block_size);

// The block whose start a conversion from entry `e` reads first: the
// earliest block holding pending bytes, else the entry's own block.
uint32_t first_block_read(const seekmap::Entry &e);

// Converts from map entry `e` of a container of `block_size`-byte blocks:
// gathers the entry's pending bytes again (their blocks' headers and
// areas, nothing scanned or written), then converts from block e.block on,
// writing to `out` exactly the bytes that convert writes from offset e.out
// on. `in` must deliver the input from byte first_block_read(e) *
// block_size. Stops at the end of the block in which the output reached
// `stop_at` bytes (counted from e.out), or at the input's end. Returns 0, or
// 1 when a read or a write failed or the gathered bytes do not match the
// entry (a changed recording), said on standard error.
int convert_from(Source *in, PsOutput *out, const Buffers &bufs, uint32_t block_size,
                 const seekmap::Entry &e, uint64_t stop_at);

}  // namespace vux
