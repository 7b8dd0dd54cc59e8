// Close-on-exec on kernels older than the C library assumes: pipe2 answered
// with ENOSYS, as a kernel before 2.6.27 answers it, by a seccomp filter in
// a forked child of the test. The helpers must still give descriptors that
// no started program inherits, and the programs' own pipes (request's outside
// programs, recording's converter) must still work and not leak.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/cloexec.h"
#include "system/process.h"
#include "relay.h"

namespace {

constexpr int SKIPPED = 77;

#if defined(__x86_64__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned NATIVE_ARCH = 0;
#endif

// Makes pipe2 with flags answer ENOSYS in this process and its children.
// pipe2 without flags stays: the C library's pipe() may be made of it.
// False where no filter can be installed (an emulator that refuses
// seccomp, an architecture not listed above).
bool forbid_pipe2() {
  if (NATIVE_ARCH == 0) return false;
  // args[1] of a little-endian machine: its low word comes first.
  const unsigned flags_word = offsetof(seccomp_data, args) + sizeof(__u64);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pipe2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_word),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return false;
  // The filter must really be in the way (an emulator may accept it for
  // its own calls only).
  int fds[2];
  return pipe2(fds, O_CLOEXEC) != 0 && errno == ENOSYS;
}

// Runs `body` in a forked child whose descriptors beyond 2 are closed,
// on a kernel without pipe2 when `old_kernel`. `body` returns "" when all
// is well, else what went wrong.
void in_child(bool old_kernel, const std::function<std::string()> &body) {
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // What the test runner left open must not pass for a leak.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (old_kernel && !forbid_pipe2()) _exit(SKIPPED);
    const std::string fault = body();
    if (!fault.empty()) fprintf(stderr, "%s\n", fault.c_str());
    _exit(fault.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == SKIPPED) GTEST_SKIP() << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << (old_kernel ? "without pipe2" : "with pipe2");
}

bool closes_on_exec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC);
}

// `ls -l /proc/self/fd` of a started program: the pipes it holds beyond
// its standard descriptors, which would be leaks, or "" when none.
std::string stray_pipes(const std::string &listing) {
  std::string stray;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    const size_t arrow = line.find(" -> pipe:");
    if (arrow == std::string::npos) continue;
    const size_t number = line.rfind(' ', arrow - 1) + 1;
    if (atoi(line.c_str() + number) > 2) stray += line + "\n";
  }
  return stray;
}

const char LIST_FDS[] = "ls -l /proc/self/fd";

class Kernel : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(, Kernel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "without_pipe2" : "with_pipe2";
                         });

TEST_P(Kernel, PipeEndsCloseOnExecAndCarryData) {
  in_child(GetParam(), []() -> std::string {
    int fds[2];
    if (pipe_cloexec(fds) != 0) return std::string("pipe_cloexec: ") + strerror(errno);
    if (!closes_on_exec(fds[0]) || !closes_on_exec(fds[1])) return "an end lacks FD_CLOEXEC";
    char c = 0;
    if (write(fds[1], "x", 1) != 1 || read(fds[0], &c, 1) != 1 || c != 'x')
      return "no data through the pipe";
    return "";
  });
}

TEST_P(Kernel, RequestsOutsideProgramsInheritNoPipe) {
  in_child(GetParam(), []() -> std::string {
    std::string out;
    const char *const argv[] = {"/bin/sh", "-c", LIST_FDS, nullptr};
    program_lines(argv, [&](std::string_view piece) { out.append(piece); }, monotonic_ms() + 10000);
    if (out.find(" 1 -> pipe:") == std::string::npos) return "no listing: " + out;
    const std::string stray = stray_pipes(out);
    return stray.empty() ? "" : "inherited: " + stray;
  });
}

TEST_P(Kernel, ConverterInheritsNoPipe) {
  in_child(GetParam(), []() -> std::string {
    // A stand-in converter that lists its descriptors.
    char path[] = "/tmp/cloexec_test.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    const std::string script = std::string("#!/bin/sh\nexec ") + LIST_FDS + "\n";
    const bool written = write(fd, script.data(), script.size()) ==
                         static_cast<ssize_t>(script.size());
    close(fd);
    if (!written || chmod(path, 0700) != 0) return "cannot write the stand-in";
    const int input = open("/dev/null", O_RDONLY);
    int out = -1;
    const pid_t pid = rec::start_converter(path, input, out);
    if (pid < 0) {
      unlink(path);
      return std::string("start_converter: ") + strerror(errno);
    }
    close(input);
    std::string listing;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) listing.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(path);
    if (listing.find(" 1 -> pipe:") == std::string::npos) return "no listing: " + listing;
    const std::string stray = stray_pipes(listing);
    return stray.empty() ? "" : "inherited: " + stray;
  });
}

TEST(KeepFromChildren, SetsTheFlagAndPassesFailuresOn) {
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(closes_on_exec(fd));
  EXPECT_EQ(keep_from_children(fd), fd);
  EXPECT_TRUE(closes_on_exec(fd));
  close(fd);

  // A failed open: its result and errno reach the caller as they were.
  errno = 0;
  EXPECT_EQ(keep_from_children(open("/nonexistent/file", O_RDONLY | O_CLOEXEC)), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
