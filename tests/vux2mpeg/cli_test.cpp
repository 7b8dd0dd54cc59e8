// The vux2mpeg program from outside: command line, files and descriptors,
// exit statuses and messages.
#include <gtest/gtest.h>

#include "../exec_wrapper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"

namespace {

// Status holds the exit code, or 128 plus the signal number when the program was killed, and stays
// -1 when the pipe cannot be made; out and err are the bytes captured from standard output and
// standard error.
struct run_result {
  int status = -1;
  Bytes out, err;
};

// Read in binary mode, so bytes such as 0 or '\r' in the program's output come back unchanged.
Bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const Bytes &data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Each test makes its own fresh directory from the mkdtemp template, so runs never see each
// other's files; the destructor removes it with everything in it through rm -rf.
struct temp_dir {
  std::string path;
  temp_dir() {
    char tmpl[] = "/tmp/vux2mpeg-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~temp_dir() { system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// pipe feeds `input` through a pipe, closed leaves descriptor 0 closed so the program's first open
// takes it, and null reads /dev/null.
enum class input_kind { pipe, closed, null };

// Runs the program in `cwd` with `args`; `input` goes through a pipe to its
// standard input (or standard input is closed). Standard output and error
// are captured through files; `err_fd`, when given, becomes its standard
// error instead.
run_result run(const std::vector<std::string> &args, const std::string &cwd,
               const Bytes &input = "", input_kind kind = input_kind::null, int err_fd = -1) {
  run_result r;
  std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  int in_pipe[2];
  // When no pipe can be made, nothing runs and the result keeps status -1.
  if (pipe(in_pipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A given err_fd is used as it is, so a terminal's descriptor reaches the program as its
    // standard error.
    int e = err_fd >= 0 ? err_fd : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // The child drops the write end so that the program sees the end of its input once the parent
    // closes its own copy.
    close(in_pipe[1]);
    if (kind == input_kind::pipe) {
      dup2(in_pipe[0], 0);
    } else if (kind == input_kind::closed) {
      // With descriptor 0 free, the program's open of its input file gets descriptor 0, which the
      // "descriptor 0 is kept" case relies on.
      close(0);
    } else {
      int n = open("/dev/null", O_RDONLY);
      dup2(n, 0);
    }
    close(in_pipe[0]);
    // Exit 120 marks a failed chdir, apart from 127 for a failed exec.
    if (chdir(cwd.c_str()) != 0) _exit(120);
    // A fixed umask makes the mode of a created output file depend only on what the program asks
    // for, not on the test runner's umask.
    umask(022);
    // The wrapper's words come first and the program's path after them, so execvp runs the wrapper
    // with the program as its argument; with an empty wrapper argv[0] is the program itself.
    std::vector<std::string> wrapper = exec_wrapper();
    std::vector<char *> argv;
    for (auto &w : wrapper) argv.push_back(w.data());
    argv.push_back(const_cast<char *>(VUX2MPEG_BIN));
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // Ignoring SIGPIPE turns a write to a program that has stopped reading into an error return,
  // which ends the loop below, instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  if (kind == input_kind::pipe) {
    size_t done = 0;
    // A write to a pipe may take only part of the data, so the loop goes on from where the last
    // one stopped.
    while (done < input.size()) {
      ssize_t w = write(in_pipe[1], input.data() + done, input.size() - done);
      if (w <= 0) break;
      done += size_t(w);
    }
  }
  // Closing the write end before waitpid gives the program its end of input; a program that reads
  // to the end would otherwise wait forever.
  close(in_pipe[1]);
  int st;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out_path);
  // With err_fd given, standard error went there and no .stderr file was written for this run.
  r.err = err_fd >= 0 ? "" : read_file(err_path);
  return r;
}

const Bytes V = pes(0xE0, "", pattern(3000, 1)), A = pes(0xC0, "", pattern(700, 3));

// Five blocks in the long format, each holding V in its video area and A in its audio area.
Bytes sample_container() {
  Bytes c;
  for (int k = 0; k < 5; k++) c += container_block({V, A, 1, -1, -1, vux::BLOCK_SIZE_LONG});
  return c;
}

// The reference comes from the in-memory converter on the same container, so the program is
// checked against the driver's own output rather than against fixed bytes.
Bytes expected_output() {
  mem_source src;
  src.data = sample_container();
  return convert_memory(src).out;
}

const std::string USAGE_TAIL =
    " <inputfile> <outputfile>\n\n\t\tBoth <inputfile> and <outputfile> can be -, in which case "
    "stdin or stdout will be used.\n\n";

TEST(Program, WrongArgumentCountGivesUsageAnd255) {
  temp_dir d;
  // Zero, one and three arguments all get the usage text and status 255.
  for (auto args : {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}}) {
    run_result r = run(args, d.path);
    EXPECT_EQ(r.status, 255) << args.size();
    EXPECT_EQ(r.err, "\nUsage: " + std::string(VUX2MPEG_BIN) + USAGE_TAIL) << args.size();
    EXPECT_EQ(r.out, "");
  }
}

// The input or the output that cannot be opened is named; no output is
// made for an input that is missing.
TEST(Program, FilesThatCannotBeOpenedGive3) {
  struct Case {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"missing.vux", "out.mpg"}, "open file error.(missing.vux)\n"},
      {{"rec.vux", "no/such/dir/out.mpg"}, "open file error.(no/such/dir/out.mpg)\n"},
  };
  temp_dir d;
  write_file(d.file("rec.vux"), sample_container());
  for (const auto &c : cases) {
    run_result r = run(c.args, d.path);
    EXPECT_EQ(r.status, 3) << c.err;
    EXPECT_EQ(r.err, c.err);
    // Neither a missing input nor an output in a missing directory leaves the output file behind.
    EXPECT_NE(access(d.file(c.args[1]).c_str(), F_OK), 0) << "output created: " << c.err;
  }
}

// Every way of naming the input and the output gives the same bytes.
TEST(Program, FilesPipesAndDescriptorsGiveTheSameBytes) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *input;   // the container's file, or "" to send it through a pipe
    input_kind kind;     // what standard input is
    const char *output;  // the output's file, or "" for standard output
    bool output_there;   // the output file holds 1 MiB before the run
  } cases[] = {
      {"file to file", {"rec.vux", "out.mpg"}, "rec.vux", input_kind::null, "out.mpg", false},
      {"pipe to pipe", {"-", "-"}, "", input_kind::pipe, "", false},
      {"a dash with more is a file name", {"-x", "-y"}, "-x", input_kind::null, "-y", false},
      {"an existing output is truncated", {"rec.vux", "out.mpg"}, "rec.vux", input_kind::null,
       "out.mpg", true},
      {"an input opened as descriptor 0 is kept", {"rec.vux", "-"}, "rec.vux",
       input_kind::closed, "", false},
  };
  const Bytes want = expected_output();
  // An ASSERT stops the test before any case is compared when the reference is not 15 whole packs.
  ASSERT_EQ(want.size(), 15u * vux::PACK_SIZE);
  for (const auto &c : cases) {
    temp_dir d;
    if (*c.input) write_file(d.file(c.input), sample_container());
    // A megabyte of 'j' before the run means any byte left over after truncation would show up as
    // a mismatch.
    if (c.output_there) write_file(d.file(c.output), Bytes(1 << 20, 'j'));
    run_result r = run(c.args, d.path, *c.input ? "" : sample_container(), c.kind);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(same_packs(*c.output ? read_file(d.file(c.output)) : r.out, want)) << c.what;
    // The mode is checked only for files the program made; a truncated file keeps the mode
    // write_file gave it.
    if (*c.output && !c.output_there) {
      // A new output file is its owner's alone.
      struct stat st;
      ASSERT_EQ(stat(d.file(c.output).c_str(), &st), 0) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
    }
  }
}

TEST(Program, EmptyAndShortInputsGiveEmptyOutput) {
  temp_dir d;
  for (size_t n : {size_t(0), size_t(279)}) {
    // Zero bytes and 279 zero bytes, the latter shorter than a block header, both give no output
    // and no message.
    run_result r = run({"-", "-"}, d.path, Bytes(n, 0), input_kind::pipe);
    EXPECT_EQ(r.status, 0) << n;
    EXPECT_EQ(r.out, "") << n;
    EXPECT_EQ(r.err, "") << n;
  }
}

TEST(Program, AFullOutputDeviceGives1) {
  temp_dir d;
  write_file(d.file("rec.vux"), sample_container());
  // Every write to /dev/full fails with ENOSPC, so the first pack header write fails and the
  // program exits 1 naming it.
  run_result r = run({"rec.vux", "/dev/full"}, d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pack_header write: No space left on device\n");
}

TEST(Program, ProgressOnlyOnATerminal) {
  temp_dir d;
  write_file(d.file("rec.vux"), sample_container());
  // A pseudo-terminal's slave side becomes the program's standard error, and the master side
  // collects what it printed there.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  run_result r = run({"rec.vux", "out.mpg"}, d.path, "", input_kind::null, slave);
  close(slave);
  Bytes tty;
  char buf[512];
  pollfd p{master, POLLIN, 0};
  // Reading stops once 200 ms pass with nothing more to read.
  while (poll(&p, 1, 200) > 0) {
    ssize_t k = read(master, buf, sizeof buf);
    if (k <= 0) break;
    tty.append(buf, size_t(k));
  }
  close(master);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(tty.find("%"), std::string::npos) << tty;
  EXPECT_NE(tty.find("MB/s"), std::string::npos) << tty;
  // The last byte must be '\r', so that the progress line is left for the next output to write
  // over.
  EXPECT_EQ(tty.back(), '\r') << "progress line not erased: " << tty;
}

}  // namespace
