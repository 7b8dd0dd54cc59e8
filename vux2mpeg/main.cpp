// vux2mpeg: converts a recording container into an MPEG-2 program stream.
// The program around the conversion: command line, input and output files,
// scheduling, the progress line and the exit status (0; 1 on a failed read,
// write or allocation, a reader that went away included; 3 when a file
// cannot be opened; 255 on a wrong command line).
//
// Two arguments are always INPUT and OUTPUT, whatever they look like. More
// arguments are options in front of them, for the download program:
//   vux2mpeg --build-map MAP [--detach] INPUT
//       makes the seek map of the recording INPUT (a regular file) in MAP
//   vux2mpeg --map MAP --range FIRST-LAST INPUT OUTPUT
//       writes bytes FIRST to LAST (both included) of INPUT's converted
//       stream, starting at the map's nearest entry instead of block 0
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
#include "map_file.h"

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
// the conversion. A map build keeps the normal scheduling: it reads a whole
// recording as fast as the disk goes and must not take the CPU from the
// receiver for that long.
void prepare_process(bool real_time) {
  // A reader that goes away (`vux2mpeg rec.vux - | head`) must show as a
  // failed write, reported with exit status 1, not as a silent death.
  signal(SIGPIPE, SIG_IGN);
  if (!real_time) return;
  // A recording being converted on the receiver must keep pace; without the
  // privilege this fails and the program runs with normal scheduling.
  sched_param sp{};
  sp.sched_priority = 10;
  sched_setscheduler(0, SCHED_FIFO, &sp);
}

// The options in front of the file arguments (more than two arguments).
struct Options {
  const char *build_map = nullptr;  // --build-map MAP
  bool detach = false;              // --detach
  const char *map = nullptr;        // --map MAP
  bool range = false;               // --range FIRST-LAST
  uint64_t first = 0, last = 0;
  int files = 0;                    // index of the first file argument
};

// A decimal number of up to 19 digits from *p on, moving *p behind it.
bool read_number(const char **p, uint64_t *v) {
  const char *s = *p;
  *v = 0;
  while (*s >= '0' && *s <= '9' && s - *p < 19) *v = *v * 10 + uint64_t(*s++ - '0');
  if (s == *p || (*s >= '0' && *s <= '9')) return false;
  *p = s;
  return true;
}

// The options of argv; false on anything else, a missing value or a form
// that mixes the two uses.
bool parse_options(int argc, char **argv, Options *o) {
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0 && argv[i][2]; i++) {
    const char *name = argv[i] + 2;
    if (strcmp(name, "detach") == 0) {
      o->detach = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char *value = argv[++i];
    if (strcmp(name, "build-map") == 0) {
      o->build_map = value;
    } else if (strcmp(name, "map") == 0) {
      o->map = value;
    } else if (strcmp(name, "range") == 0) {
      const char *p = value;
      if (!read_number(&p, &o->first) || *p++ != '-' || !read_number(&p, &o->last) || *p ||
          o->first > o->last)
        return false;
      o->range = true;
    } else {
      return false;
    }
  }
  o->files = i;
  int files = argc - i;
  if (o->build_map) return !o->map && !o->range && files == 1;
  return o->map && o->range && !o->detach && files == 2;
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

// The forms with options, on the file arguments `files` (INPUT, or INPUT
// and OUTPUT). Returns the exit status.
int run_option_form(char **files, const Options &opt, const Buffers &bufs) {
  int in_fd, out_fd;
  if (const char *failed = open_files(files[0], opt.build_map ? "-" : files[1], &in_fd, &out_fd)) {
    fprintf(stderr, "open file error.(%s)\n", failed);
    return 3;
  }
  int status = opt.build_map
                   ? build_map(in_fd, opt.build_map, opt.detach, bufs)
                   : convert_range(in_fd, out_fd, opt.map, opt.first, opt.last, bufs);
  return close_files(in_fd, out_fd, status);
}

}  // namespace

// vux2mpeg INPUT OUTPUT: the exit statuses are those listed at the top.
int main(int argc, char **argv) {
  Options opt;
  if (argc < 3 || (argc > 3 && !parse_options(argc, argv, &opt))) usage(argv[0]);
  prepare_process(!opt.build_map);

  Buffers bufs{};
  if (alloc_buffers(&bufs) < 0) {
    fprintf(stderr, "cannot allocate buffers.(%s)\n", strerror(ENOMEM));
    return 1;
  }
  if (argc > 3) {
    int status = run_option_form(argv + opt.files, opt, bufs);
    free_buffers(&bufs);
    return status;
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
