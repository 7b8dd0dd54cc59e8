// Container reader and conversion driver of vux2mpeg: the forward-only
// input, the block loop and the two reassembly buffers.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "format.h"
#include "scanner.h"

namespace vux {

uint32_t address;
uint8_t dummy[DUMMY_SIZE];

namespace {

ssize_t fd_read(void *ctx, void *buf, size_t n) {
  return ::read(int(reinterpret_cast<intptr_t>(ctx)), buf, n);
}

ssize_t fd_readv(void *ctx, const iovec *iov, int n) {
  return ::readv(int(reinterpret_cast<intptr_t>(ctx)), iov, n);
}

ssize_t file_read(void *ctx, void *buf, size_t n) {
  auto *at = static_cast<FileAt *>(ctx);
  ssize_t r = ::pread(at->fd, buf, n, off_t(at->pos));
  if (r > 0) at->pos += uint64_t(r);
  return r;
}

ssize_t file_readv(void *ctx, const iovec *iov, int n) {
  auto *at = static_cast<FileAt *>(ctx);
  ssize_t r = ::preadv(at->fd, iov, n, off_t(at->pos));
  if (r > 0) at->pos += uint64_t(r);
  return r;
}

// One read into `to` (`n` bytes at most), first passing over as much of the
// pending skip as `dummy` holds: one readv where the source has it. Returns
// the wanted bytes read (0 while only skipped bytes arrived), or -1 at the
// end of the input or on a failed read (in->error).
ssize_t read_behind_skip(Source *in, uint8_t *to, uint32_t n) {
  // A skip longer than `dummy` is read alone until the rest fits.
  uint32_t skip = in->skip < DUMMY_SIZE ? in->skip : uint32_t(DUMMY_SIZE);
  ssize_t r;
  if (skip > 0 && in->readv && skip == in->skip) {
    const iovec iov[2] = {{dummy, skip}, {to, n}};
    r = in->readv(in->ctx, iov, 2);
  } else if (skip > 0) {
    r = in->read(in->ctx, dummy, skip);
  } else {
    r = in->read(in->ctx, to, n);
  }
  if (r < 0 && errno == EINTR) return 0;
  if (r <= 0) {
    if (r < 0) in->error = errno;
    return -1;
  }
  if (uint32_t(r) <= skip && skip > 0) {
    in->skip -= uint32_t(r);
    return 0;
  }
  in->skip -= skip;
  return r - ssize_t(skip);
}

// One area's reassembly state: pending bytes at the front of `buf`; and
// where they came from, for a seek map. The pending bytes are the last
// `fill` bytes of the area's stream read so far (read_pos bytes in all),
// unless the carry-over limit spliced the stream inside them: then
// `splice_at` is the buffer offset behind which the newer bytes were
// spliced on, until a scan consumes past it.
struct Area {
  uint8_t *buf;
  uint32_t fill;
  int32_t pkt_len;
  pes_hdrinfo info;
  uint64_t read_pos;
  bool spliced;
  uint32_t splice_at;
  // The stream position at which each of the last RESTORE_MAX_BLOCKS
  // blocks' area began, by block number modulo their count.
  uint64_t starts[seekmap::RESTORE_MAX_BLOCKS];
};

enum class Step { go_on, input_ended, write_failed };

// One conversion: its output (or, for a map, the count of its bytes), its
// two areas and the container's block size (0 until the first header).
struct Run {
  Source *in;
  PsOutput *out;     // null: packs are counted in `counted`, not written
  uint64_t counted;
  Area video, audio;
  uint32_t B;
};

Area new_area(uint8_t *buf) {
  Area a{};
  a.buf = buf;
  return a;
}

// The output bytes so far.
uint64_t produced(const Run &r) { return r.out ? r.out->flushed + r.out->fill : r.counted; }

// Reads the area of `len` bytes at `offset` of block k behind the pending
// bytes, writes (or counts) every packet it completes, and keeps the rest
// (cut to the carry-over limit) for the next block.
Step work_area(Run *r, Area *a, uint32_t k, uint32_t offset, uint32_t len) {
  _lseeki64(r->in, offset, SEEK_SET);
  if (_read(r->in, a->buf + a->fill, len) != len) return Step::input_ended;
  a->starts[k % seekmap::RESTORE_MAX_BLOCKS] = a->read_pos;
  a->read_pos += len;
  a->fill += len;
  uint32_t c = 0;
  for (;;) {
    int32_t s = find_pes_full_pkt(a->buf + c, int32_t(a->fill - c), &a->pkt_len, &a->info);
    if (s < 0) break;
    if (!r->out)
      r->counted += uint64_t(pes_packet_packs(a->buf + c + s, a->pkt_len)) * PACK_SIZE;
    else if (_write_pes_packet(r->out, a->buf + c + s, a->pkt_len) < 0)
      return Step::write_failed;
    // Bytes in front of the start code go with the packet.
    c += uint32_t(s + a->pkt_len);
  }
  if (c > 0) {
    memmove(a->buf, a->buf + c, a->fill - c);
    a->fill -= c;
    if (a->spliced) {
      if (c >= a->splice_at) a->spliced = false;
      else a->splice_at -= c;
    }
  }
  // A packet still gathered past the limit loses its newest bytes: the next
  // area's data is spliced on at the limit.
  if (a->fill > CARRY_OVER_LIMIT) {
    a->fill = CARRY_OVER_LIMIT;
    a->spliced = true;
    a->splice_at = CARRY_OVER_LIMIT;
  }
  return Step::go_on;
}

// Where the pending bytes of `a` begin, at the start of block k: true with
// *p set when they are one run of the stream beginning within the last
// RESTORE_MAX_BLOCKS blocks.
bool pending_of(const Area &a, uint32_t k, seekmap::Pending *p) {
  if (a.spliced) return false;
  if (a.fill == 0) {
    *p = {k, 0, 0};
    return true;
  }
  uint64_t from = a.read_pos - a.fill;
  uint32_t back = k < seekmap::RESTORE_MAX_BLOCKS ? k : seekmap::RESTORE_MAX_BLOCKS;
  // The latest block whose area began at or before the first pending byte.
  for (uint32_t j = k; j-- > k - back;) {
    uint64_t start = a.starts[j % seekmap::RESTORE_MAX_BLOCKS];
    if (start <= from) {
      *p = {j, uint32_t(from - start), a.fill};
      return true;
    }
  }
  return false;
}

// The block loop from block k on, until the input ends, a write fails, or
// the output reaches `stop_at` bytes. Tells `points` (when not null) where
// a conversion can start.
Step run_blocks(Run *r, uint32_t k, const Progress *shown, const Checkpoints *points,
                uint64_t stop_at) {
  uint8_t header[BLOCK_HEADER_SIZE];
  uint64_t done = 0;
  uint32_t next_point = 0;
  Step st = Step::go_on;
  for (; st == Step::go_on && produced(*r) < stop_at; k++) {
    if (points && k >= next_point) {
      seekmap::Entry e{produced(*r), k, {}, {}};
      if (pending_of(r->video, k, &e.video) && pending_of(r->audio, k, &e.audio)) {
        points->entry(points->ctx, e);
        next_point = k + points->spacing;
      }
    }
    // Block offsets wrap like `address`; only their difference is read.
    uint32_t block = k * r->B;
    _lseeki64(r->in, block, SEEK_SET);
    if (_read(r->in, header, BLOCK_HEADER_SIZE) != BLOCK_HEADER_SIZE) break;
    if (r->B == 0) {
      r->B = be16(header + BLOCK_FORMAT_FIELD) == 1 ? BLOCK_SIZE_LONG : BLOCK_SIZE_SHORT;
    }
    uint32_t V = be32(header + VIDEO_SIZE_FIELD), A = be32(header + AUDIO_SIZE_FIELD);
    if (V > VIDEO_AREA_MAX) V = VIDEO_AREA_MAX;
    if (A > AUDIO_AREA_MAX) A = AUDIO_AREA_MAX;
    // The video area is worked through before the audio area is reached.
    st = work_area(r, &r->video, k, block + VIDEO_AREA_OFFSET, V);
    if (st == Step::go_on) st = work_area(r, &r->audio, k, block + AUDIO_AREA_OFFSET, A);
    done += r->B;
    if (shown) shown->block_done(shown->ctx, done);
  }
  if (shown) shown->end(shown->ctx);
  return st;
}

// Appends to `a` the part of block b's area (valid length `len`, at
// `offset` in the block) that belongs to the pending bytes `p`. False when
// the input ended or the bytes cannot be those the map saw.
bool gather(Run *r, Area *a, const seekmap::Pending &p, uint32_t b, uint32_t offset, uint32_t len) {
  if (p.fill == 0 || b < p.block) return true;
  uint32_t from = b == p.block ? p.offset : 0;
  if (from > len || a->fill + (len - from) > p.fill) return false;
  _lseeki64(r->in, b * r->B + offset + from, SEEK_SET);
  if (_read(r->in, a->buf + a->fill, len - from) != len - from) return false;
  a->fill += len - from;
  return true;
}

// Gathers the pending bytes of entry `e` again, from block first_block_read(e)
// up to e.block. False when they cannot be had as the map describes them.
bool restore(Run *r, const seekmap::Entry &e) {
  if (e.video.fill > CARRY_OVER_LIMIT || e.audio.fill > CARRY_OVER_LIMIT) return false;
  uint8_t header[BLOCK_HEADER_SIZE];
  for (uint32_t b = first_block_read(e); b < e.block; b++) {
    _lseeki64(r->in, b * r->B, SEEK_SET);
    if (_read(r->in, header, BLOCK_HEADER_SIZE) != BLOCK_HEADER_SIZE) return false;
    uint32_t V = be32(header + VIDEO_SIZE_FIELD), A = be32(header + AUDIO_SIZE_FIELD);
    if (V > VIDEO_AREA_MAX) V = VIDEO_AREA_MAX;
    if (A > AUDIO_AREA_MAX) A = AUDIO_AREA_MAX;
    if (!gather(r, &r->video, e.video, b, VIDEO_AREA_OFFSET, V) ||
        !gather(r, &r->audio, e.audio, b, AUDIO_AREA_OFFSET, A))
      return false;
  }
  return r->video.fill == e.video.fill && r->audio.fill == e.audio.fill;
}

// The exit status after the block loop: the output flushed (when there is
// one), a failed read said on standard error.
int finish(Run *r) {
  int status = r->out && flush_output(r->out) < 0 ? 1 : 0;
  if (r->in->error) {
    fprintf(stderr, "read error.(%s)\n", strerror(r->in->error));
    status = 1;
  }
  return status;
}

}  // namespace

Source fd_source(int fd) {
  Source in{fd_read, reinterpret_cast<void *>(intptr_t(fd)), 0};
  in.readv = fd_readv;
  return in;
}

Source file_source(FileAt *at) {
  Source in{file_read, at, 0};
  in.readv = file_readv;
  return in;
}

uint32_t _read(Source *in, uint8_t *buf, uint32_t size) {
  address += size;
  uint32_t got = 0;
  while (got < size) {
    ssize_t r = read_behind_skip(in, buf + got, size - got);
    if (r < 0) break;
    got += uint32_t(r);
  }
  return got;
}

int _lseeki64(Source *in, uint32_t offset, int /*whence: SEEK_SET only*/) {
  in->skip += offset - address;
  address = offset;
  return 1;
}

int alloc_buffers(Buffers *b) {
  b->video = static_cast<uint8_t *>(malloc(VIDEO_BUFFER_SIZE));
  b->audio = static_cast<uint8_t *>(malloc(AUDIO_BUFFER_SIZE));
  if (b->video && b->audio) return 0;
  free_buffers(b);
  return -1;
}

void free_buffers(Buffers *b) {
  free(b->video);
  free(b->audio);
  b->video = b->audio = nullptr;
}

int convert(Source *in, PsOutput *out, const Buffers &bufs, const Progress *shown) {
  address = 0;
  in->error = 0;
  in->skip = 0;
  Run r{in, out, 0, new_area(bufs.video), new_area(bufs.audio), 0};
  run_blocks(&r, 0, shown, nullptr, UINT64_MAX);
  // Pending bytes of an unfinished packet are dropped; finished packs stay.
  return finish(&r);
}

int measure(Source *in, const Buffers &bufs, const Checkpoints &points, uint64_t *length,
            uint32_t *block_size) {
  address = 0;
  in->error = 0;
  in->skip = 0;
  Run r{in, nullptr, 0, new_area(bufs.video), new_area(bufs.audio), 0};
  run_blocks(&r, 0, nullptr, &points, UINT64_MAX);
  *length = r.counted;
  *block_size = r.B;
  return finish(&r);
}

uint32_t first_block_read(const seekmap::Entry &e) {
  uint32_t first = e.block;
  if (e.video.fill > 0 && e.video.block < first) first = e.video.block;
  if (e.audio.fill > 0 && e.audio.block < first) first = e.audio.block;
  return first;
}

int convert_from(Source *in, PsOutput *out, const Buffers &bufs, uint32_t block_size,
                 const seekmap::Entry &e, uint64_t stop_at) {
  address = first_block_read(e) * block_size;
  in->error = 0;
  in->skip = 0;
  Run r{in, out, 0, new_area(bufs.video), new_area(bufs.audio), block_size};
  if (!restore(&r, e)) {
    if (!in->error) fprintf(stderr, "the recording does not match its seek map\n");
    finish(&r);
    return 1;
  }
  run_blocks(&r, e.block, nullptr, nullptr, stop_at);
  return finish(&r);
}

}  // namespace vux
