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

// One area's reassembly state: pending bytes at the front of `buf`.
struct Area {
  uint8_t *buf;
  uint32_t fill;
  int32_t pkt_len;
  pes_hdrinfo info;
};

enum class Step { go_on, input_ended, write_failed };

// Reads the area of `len` bytes at `offset` behind the pending bytes, writes
// every packet it completes, and keeps the rest (cut to the carry-over limit)
// for the next block.
Step work_area(Source *in, PsOutput *out, Area *a, uint32_t offset, uint32_t len) {
  _lseeki64(in, offset, SEEK_SET);
  if (_read(in, a->buf + a->fill, len) != len) return Step::input_ended;
  a->fill += len;
  uint32_t c = 0;
  for (;;) {
    int32_t s = find_pes_full_pkt(a->buf + c, int32_t(a->fill - c), &a->pkt_len, &a->info);
    if (s < 0) break;
    if (_write_pes_packet(out, a->buf + c + s, a->pkt_len) < 0) return Step::write_failed;
    // Bytes in front of the start code go with the packet.
    c += uint32_t(s + a->pkt_len);
  }
  if (c > 0) {
    memmove(a->buf, a->buf + c, a->fill - c);
    a->fill -= c;
  }
  // A packet still gathered past the limit loses its newest bytes: the next
  // area's data is spliced on at the limit.
  if (a->fill > CARRY_OVER_LIMIT) a->fill = CARRY_OVER_LIMIT;
  return Step::go_on;
}

}  // namespace

Source fd_source(int fd) {
  Source in{fd_read, reinterpret_cast<void *>(intptr_t(fd)), 0};
  in.readv = fd_readv;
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
  Area video{bufs.video, 0, 0, {}}, audio{bufs.audio, 0, 0, {}};
  uint8_t header[BLOCK_HEADER_SIZE];
  uint32_t B = 0;
  uint64_t done = 0;
  Step st = Step::go_on;

  for (uint32_t k = 0; st == Step::go_on; k++) {
    // Block offsets wrap like `address`; only their difference is read.
    uint32_t block = k * B;
    _lseeki64(in, block, SEEK_SET);
    if (_read(in, header, BLOCK_HEADER_SIZE) != BLOCK_HEADER_SIZE) break;
    if (k == 0) B = be16(header + BLOCK_FORMAT_FIELD) == 1 ? BLOCK_SIZE_LONG : BLOCK_SIZE_SHORT;
    uint32_t V = be32(header + VIDEO_SIZE_FIELD), A = be32(header + AUDIO_SIZE_FIELD);
    if (V > VIDEO_AREA_MAX) V = VIDEO_AREA_MAX;
    if (A > AUDIO_AREA_MAX) A = AUDIO_AREA_MAX;
    // The video area is worked through before the audio area is reached.
    st = work_area(in, out, &video, block + VIDEO_AREA_OFFSET, V);
    if (st == Step::go_on) st = work_area(in, out, &audio, block + AUDIO_AREA_OFFSET, A);
    done += B;
    if (shown) shown->block_done(shown->ctx, done);
  }
  if (shown) shown->end(shown->ctx);

  // Pending bytes of an unfinished packet are dropped; finished packs stay.
  int status = flush_output(out) < 0 ? 1 : 0;
  if (in->error) {
    fprintf(stderr, "read error.(%s)\n", strerror(in->error));
    status = 1;
  }
  return status;
}

}  // namespace vux
