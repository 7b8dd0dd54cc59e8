// vux2mpeg: converts a recording container into an MPEG-2 program stream.
// The program around the conversion: command line, input and output files,
// scheduling, the progress line and the exit status (0; 1 on a failed read,
// write or allocation, a reader that went away included; 3 when a file
// cannot be opened; 255 on a wrong number of arguments).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/version_mark.h"
#include "driver.h"

using namespace vux;

namespace {

double now_seconds() { return monotonic_ms() / 1000.0; }

// The progress line on standard error: percent of the input and the rate
// so far.
struct ProgressLine {
  uint64_t total;
  double start, last;
  bool shown;
};

void show_progress(void *ctx, uint64_t done) {
  auto *p = static_cast<ProgressLine *>(ctx);
  double t = now_seconds();
  if (t - p->last < 0.25) return;
  p->last = t;
  unsigned pct = unsigned(done >= p->total ? 100 : done * 100 / p->total);
  double rate = t > p->start ? double(done) / (t - p->start) / 1e6 : 0;
  fprintf(stderr, "\r%3u%%  %.1f MB/s ", pct, rate);
  p->shown = true;
}

void erase_progress(void *ctx) {
  auto *p = static_cast<ProgressLine *>(ctx);
  if (p->shown) fprintf(stderr, "\r%*s\r", 24, "");
}

// Opens the input and the output named on the command line ("-" is
// standard input or output). Returns nullptr, or the path that could not be
// opened, with nothing left open.
const char *open_files(const char *in_path, const char *out_path, int *in_fd, int *out_fd) {
  *in_fd = 0;
  *out_fd = 1;
  if (strcmp(in_path, "-") != 0) {
    *in_fd = open(in_path, O_RDONLY | O_LARGEFILE);
    // Standard input is not needed; but when it was closed already, the
    // opened input may itself be descriptor 0.
    if (*in_fd != 0) close(0);
    if (*in_fd < 0) return in_path;
  }
  if (strcmp(out_path, "-") != 0) {
    *out_fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, 0600);
    if (*out_fd < 0) {
      close(*in_fd);
      return out_path;
    }
  }
  return nullptr;
}

// The input's size when the progress line is worth showing (a regular
// file, and standard error a terminal), else 0.
uint64_t progress_total(int in_fd) {
  struct stat st;
  if (isatty(2) && fstat(in_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    return uint64_t(st.st_size);
  return 0;
}

// Prints the usage to standard error and ends with status 255.
[[noreturn]] void usage(const char *program) {
  fprintf(stderr,
          "\nUsage: %s <inputfile> <outputfile>\n\n\t\tBoth <inputfile> and <outputfile> "
          "can be -, in which case stdin or stdout will be used.\n\n",
          program);
  _exit(255);
}

// Settles how the process runs before it converts; nothing here can fail
// the conversion.
void prepare_process() {
  // A reader that goes away (`vux2mpeg rec.vux - | head`) must show as a
  // failed write, reported with exit status 1, not as a silent death.
  signal(SIGPIPE, SIG_IGN);
  // A recording being converted on the receiver must keep pace; without the
  // privilege this fails and the program runs with normal scheduling.
  sched_param sp{};
  sp.sched_priority = 10;
  sched_setscheduler(0, SCHED_FIFO, &sp);
}

// Converts the open input `in_fd` to the open output `out_fd` with the
// progress line where it is worth showing. Returns convert's exit status;
// closes neither descriptor.
int run_conversion(int in_fd, int out_fd, const Buffers &bufs) {
  double start = now_seconds();
  // The first line shows at once, later ones four times a second.
  ProgressLine line{progress_total(in_fd), start, start - 1, false};
  Progress shown{show_progress, erase_progress, &line};
  // Static: its buffer of packs is kept off the stack.
  static PsOutput out;
  init_output(&out, fd_sink(out_fd));
  Source in = fd_source(in_fd);
  return convert(&in, &out, bufs, line.total ? &shown : nullptr);
}

// Closes both files after a conversion that ended with `status`. Returns
// `status`, or 1 when it was 0 and closing the output reports an error.
int close_files(int in_fd, int out_fd, int status) {
  close(in_fd);
  // A file system may report a lost write only here.
  if (close(out_fd) < 0 && status == 0) {
    perror("close");
    status = 1;
  }
  return status;
}

}  // namespace

// vux2mpeg INPUT OUTPUT: the exit statuses are those listed at the top.
int main(int argc, char **argv) {
  if (argc != 3) usage(argv[0]);
  prepare_process();

  Buffers bufs{};
  if (alloc_buffers(&bufs) < 0) {
    fprintf(stderr, "cannot allocate buffers.(%s)\n", strerror(ENOMEM));
    return 1;
  }
  int in_fd, out_fd;
  if (const char *failed = open_files(argv[1], argv[2], &in_fd, &out_fd)) {
    fprintf(stderr, "open file error.(%s)\n", failed);
    free_buffers(&bufs);
    return 3;
  }
  int status = run_conversion(in_fd, out_fd, bufs);
  free_buffers(&bufs);
  return close_files(in_fd, out_fd, status);
}
