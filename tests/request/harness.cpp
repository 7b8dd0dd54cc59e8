// Test harness for the request binary.
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../exec_wrapper.h"

const std::string SECURITY_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; sandbox; frame-ancestors 'none'\r\n";

const std::string HEAD = SECURITY_HEADERS +
    "Content-Type: text/xml\r\n"
    "Cache-control: no-cache\r\n"
    "Cache-control: no-store\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "\r\n"
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<tree>";

namespace {

// Reads both pipes to their end.
void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
  // Entries whose fd is set to -1 are skipped by poll, which is how a finished pipe drops out
  // while the other is still read.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    // A timeout of -1 blocks until a pipe has data or hangs up; EINTR retries, while any other
    // poll error leaves the loop with the output gathered so far.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      // POLLHUP and POLLERR are accepted too, because a pipe whose writer has exited may report
      // only a hangup, and the read then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else {
        // Both end of file (0) and a read error (-1) count as the end of that pipe.
        close(fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
}

}  // namespace

// Where the test variant of the program is not built (the fault tests).
#ifndef SHORT_LIMITS_BIN
#define SHORT_LIMITS_BIN ""
#endif

RunResult run_request(const std::vector<std::string> &args, const Env &env) {
  // Under a checker or an emulator the program runs tens of times slower,
  // while its deadlines are of the receiver's wall clock: there the test
  // variant (the same program, its limits taken from the environment) runs
  // instead, with deadlines ten times longer.
  if (!exec_wrapper().empty() && *SHORT_LIMITS_BIN) {
    // emplace leaves in place any limit the caller already set.
    Env slow = env;
    slow.emplace("TEST_STATEMENT_MS", "200000");
    slow.emplace("TEST_REQUEST_MS", "600000");
    return run_program(SHORT_LIMITS_BIN, args, slow);
  }
  return run_program(REQUEST_BIN, args, env);
}

namespace {

// Starts `program` with standard output on out_fd and error on err_fd
// (both closed here); returns its pid.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const Env &env,
            int out_fd, int err_fd, const char *input_path = "/dev/null") {
  // Without a PATH the child could not find a wrapper named by its name alone, so the harness's
  // own PATH is passed on, or a minimal default.
  Env full = env;
  if (!full.count("PATH")) full["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  // Sanitizer builds: keep their options, never let leaks pass unnoticed.
  for (const char *v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (getenv(v) && !full.count(v)) full[v] = getenv(v);
  // envp and argv hold pointers into these strings and copies, so they must stay alive until
  // execvpe; data() on a copy gives the non-const char* that exec needs.
  std::vector<std::string> envs;
  for (auto &[k, v] : full) envs.push_back(k + "=" + v);
  std::vector<char *> envp, argv;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> wrapper = exec_wrapper();
  for (auto &w : wrapper) argv.push_back(w.data());
  std::string bin = program;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Standard input comes from input_path, /dev/null by default, so the program never reads the
    // test runner's terminal.
    int input = open(input_path, O_RDONLY);
    dup2(input, 0);
    // execvpe: a wrapper may be named by its name alone, found on our PATH.
    execvpe(argv[0], argv.data(), envp.data());
    // 127 when exec fails, the same code a shell uses for a missing program.
    _exit(127);
  }
  // The parent's write ends are closed so that the pipes reach end of file once the child exits;
  // otherwise drain would never finish.
  close(out_fd);
  close(err_fd);
  return pid;
}

}  // namespace

namespace {

RunResult run_with_input(const std::string &program, const std::vector<std::string> &args,
                         const Env &env, const char *input_path) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the read ends out of the child; dup2 clears the flag on the copies at 1 and 2.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) abort();
  auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(program, args, env, out_pipe[1], err_pipe[1], input_path);
  RunResult r;
  // Output is drained before waiting, since a child that fills a pipe would block and wait4 would
  // never return.
  drain(out_pipe[0], err_pipe[0], r.out, r.err);
  int st = 0;
  struct rusage ru {};
  // wait4 rather than waitpid so the child's peak resident size comes back; Linux reports
  // ru_maxrss in kilobytes.
  wait4(pid, &st, 0, &ru);
  r.peak_rss_kb = ru.ru_maxrss;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A signal death maps to 128 plus its number, so SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const Env &env) {
  return run_with_input(program, args, env, "/dev/null");
}

// The body goes to a file that becomes the program's standard input.
RunResult run_post(const std::string &body, Env env) {
  TempDir dir;
  const std::string path = dir.file("body");
  {
    std::ofstream f(path, std::ios::binary);
    f << body;
  }
  env["REQUEST_METHOD"] = "POST";
  // emplace here, unlike the forced method, lets a test pass its own CONTENT_LENGTH that differs
  // from the body.
  env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
  if (!exec_wrapper().empty() && *SHORT_LIMITS_BIN) {
    env.emplace("TEST_STATEMENT_MS", "200000");
    env.emplace("TEST_REQUEST_MS", "600000");
    return run_with_input(SHORT_LIMITS_BIN, {}, env, path.c_str());
  }
  return run_with_input(REQUEST_BIN, {}, env, path.c_str());
}

RunResult run_with_client(const std::string &bin, const std::string &query, const Env &env,
                          const std::function<bool(int fd)> &client, double patience) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) abort();
  Env e = env;
  e["QUERY_STRING"] = query;
  auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(bin, {}, e, out_pipe[1], err_pipe[1]);
  // Standard error, read as it comes, so that the program never waits on it.
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  const bool closed = client(out_pipe[0]);
  RunResult r;
  int st = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
  char buf[4096];
  for (;;) {
    // The child is polled every 20 ms, and its standard error is read on each pass until it exits
    // or patience runs out.
    const pid_t done = waitpid(pid, &st, WNOHANG);
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    if (done == pid) {
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      // -1 marks a run killed for running too long, apart from any exit or signal status.
      r.status = -1;
      break;
    }
    usleep(20000);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Closed only if the client left it open, so it is never closed twice.
  if (!closed) close(out_pipe[0]);
  close(err_pipe[0]);
  return r;
}

RunResult run_query(const std::string &query, Env env) {
  env["QUERY_STRING"] = query;
  return run_request({}, env);
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/request-test-XXXXXX";
  // mkdtemp replaces the X's in tmpl in place, so tmpl holds the created path.
  if (!mkdtemp(tmpl)) abort();
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing from a destructor.
  std::filesystem::remove_all(path, ec);
}

void exec_sql(const std::string &path, const std::string &sql) {
  sqlite3 *h = nullptr;
  // ASSERT_EQ fails the test and returns from this function.
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char *err = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

std::optional<std::string> query_one(const std::string &path, const std::string &sql) {
  sqlite3 *h = nullptr;
  std::optional<std::string> result;
  // Yields no value if the database cannot be opened, the statement does not prepare, or no row
  // comes back; a NULL first column yields an empty string.
  if (sqlite3_open(path.c_str(), &h) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char *t = sqlite3_column_text(st, 0);
      result = t ? reinterpret_cast<const char *>(t) : "";
    }
    // sqlite3_finalize on a null statement is a no-op, so this is safe when prepare failed.
    sqlite3_finalize(st);
  }
  // Closed even after a failed open, since sqlite3_open can still allocate a handle.
  sqlite3_close(h);
  return result;
}

bool well_formed_xml(const std::string &xml) {
  char tmpl[] = "/tmp/request-xml-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return false;
  bool ok = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
  close(fd);
  std::string cmd = std::string("xmllint --noout ") + tmpl + " >/dev/null 2>&1";
  // A short write skips xmllint and counts as not well formed.
  int status = ok ? system(cmd.c_str()) : -1;
  // The shell's 127: no such program, which is a broken install, not a
  // malformed document.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    fprintf(stderr, "xmllint is not installed (a failed install: scripts/install-deps.sh check)\n");
  // Only a zero exit from xmllint counts as well formed; its output is discarded.
  ok = ok && status == 0;
  unlink(tmpl);
  return ok;
}

std::string body_of(const std::string &response) {
  size_t at = response.find("\r\n\r\n");
  // A response with no blank line after its headers is returned whole.
  return at == std::string::npos ? response : response.substr(at + 4);
}
