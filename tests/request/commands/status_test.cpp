// Disk and clock status, the mount and application check and the power
// actions, run through the built binary. Every outside program is a
// stand-in of the test's own, and PATH holds nothing else, so no real
// power action can ever run here.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cassert>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "system/process.h"
#include "request_limits.h"

namespace {

// A test's bin directory of stand-ins (the only entry of PATH), its log
// and a database for the request to open.
struct Standins {
  TempDir tmp;
  std::string bin = tmp.file("bin");
  std::string log = tmp.file("calls.log");
  std::string db = tmp.file("channels.dat");

  Standins() {
    std::filesystem::create_directory(bin);
    exec_sql(db, "CREATE TABLE t(x);");
  }

  // A shell script `name` in bin: it logs "name[arg]...", prints noise on
  // standard error and runs `body`. Without `shebang`, it lacks the "#!"
  // line, as the receiver's own scripts may.
  void script(const std::string &name, const std::string &body, const std::string &dir_path = "",
              bool shebang = true) const {
    const std::string dir = dir_path.empty() ? bin : dir_path;
    const std::string path = dir + "/" + name;
    std::ofstream(path) << (shebang ? "#!/bin/sh\n" : "")
                        << "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '[%s]' \"$a\"; "
                           "done; echo; } >> '"
                        << log << "'\n"
                        << "echo noise on stderr >&2\n"
                        << body << "\n";
    chmod(path.c_str(), 0755);
  }

  // A stand-in that prints exactly `text` (which must hold no single quote).
  void printer(const std::string &name, const std::string &text) const {
    assert(text.find('\'') == std::string::npos);
    script(name, "printf '%s' '" + text + "'");
  }

  // The system's own tool `name`, linked into bin.
  void tool(const std::string &name) const {
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
      std::string real = dir + name;
      if (access(real.c_str(), X_OK) == 0) {
        std::filesystem::create_symlink(real, bin + "/" + name);
        return;
      }
    }
    FAIL() << "no " << name << " on this machine";
  }

  Env env() const { return {{"PATH", bin}, {"PATH_DB_DAT", db}, {"STANDIN_LOG", log}}; }

  std::string calls() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// ---- DISKSTAT ----------------------------------------------------------

TEST(Diskstat, FiguresOfTheVideoFileSystem) {
  Standins s;
  Env env = s.env();
  env["PATH_VIDEO"] = s.tmp.path;
  RunResult r = run_request({"DISKSTAT:"}, env);
  struct statfs fs;
  ASSERT_EQ(statfs(s.tmp.path.c_str(), &fs), 0);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  std::smatch m;
  const std::string body = r.out.substr(HEAD.size());
  ASSERT_TRUE(std::regex_match(body, m,
                               std::regex("<part><size>(\\d+)</size><used>(\\d+)</used>"
                                          "<free>(\\d+)</free></part></tree>\n")))
      << r.out;
  const long long size = std::stoll(m[1]), used = std::stoll(m[2]), free = std::stoll(m[3]);
  const long long bsize = fs.f_bsize;
  EXPECT_EQ(size, bsize * static_cast<long long>(fs.f_blocks));
  EXPECT_EQ(used + free, size);
  EXPECT_EQ(free % bsize, 0);
  // Free space moves while other programs write; a GiB of slack is plenty.
  EXPECT_LT(std::llabs(free - bsize * static_cast<long long>(fs.f_bavail)), 1LL << 30);
  // Blocks kept back for the superuser count as used.
  EXPECT_GE(used + (1LL << 30), bsize * static_cast<long long>(fs.f_blocks - fs.f_bfree));
}

TEST(Diskstat, Failures) {
  Standins s;
  RunResult r = run_request({"DISKSTAT:"}, s.env());
  EXPECT_EQ(r.out,
            HEAD + "ERROR: could not get PATH_VIDEO environment variable for media-directory\n\n");
  EXPECT_EQ(r.status, 1);

  Env env = s.env();
  env["PATH_VIDEO"] = s.tmp.file("none");
  r = run_request({"DISKSTAT:"}, env);
  EXPECT_EQ(r.out, HEAD + "ERROR: could not statfs on '" + s.tmp.file("none") +
                       "':'No such file or directory\n\n");
  EXPECT_EQ(r.status, 1);
}

// ---- TIMEINFO ----------------------------------------------------------

TEST(Timeinfo, EpochTimeAndZoneOffsetInMinutes) {
  Standins s;
  struct {
    const char *tz;
    int minutes;
  } cases[] = {
      {"UTC0", 0}, {"XXX-2", 120}, {"IST-5:30", 330}, {"NST3:30", -210}, {"AAA+11", -660},
  };
  for (const auto &c : cases) {
    Env env = s.env();
    env["TZ"] = c.tz;
    const long long before = time(nullptr);
    RunResult r = run_request({"TIMEINFO:"}, env);
    const long long after = time(nullptr);
    std::smatch m;
    const std::string body = r.out.substr(HEAD.size());
    ASSERT_TRUE(std::regex_match(body, m,
                                 std::regex("<time><epochtime>(\\d+)</epochtime>"
                                            "<tzoffset>(-?\\d+)</tzoffset></time></tree>\n")))
        << c.tz << ": " << r.out;
    EXPECT_GE(std::stoll(m[1]), before) << c.tz;
    EXPECT_LE(std::stoll(m[1]), after) << c.tz;
    EXPECT_EQ(std::stoi(m[2]), c.minutes) << c.tz;
  }
}

// ---- CHECKON -----------------------------------------------------------

// The output of "ps" with `mivano` lines naming the application among
// lines of other processes.
std::string ps_output(int mivano) {
  std::string out = "  PID USER       VSZ STAT COMMAND\n    1 root      1200 S    init\n";
  for (int i = 0; i < mivano; i++) out += "  " + std::to_string(100 + i) + " root  9000 S  mivano\n";
  return out + "  300 root       800 S    sh\n";
}

TEST(Checkon, MountLinesAreSubstringTests) {
  struct {
    const char *mount, *fragment;
  } cases[] = {
      {"", "<db>readonly</db><media>unavailable</media>"},
      {"/dev/sda1 on /var/data type ext3 (ro)\n", "<db>readonly</db><media>unavailable</media>"},
      {"/dev/sda1 on /var/data type ext3 (rw,noatime)\n",
       "<db>writable</db><media>unavailable</media>"},
      {"/dev/sda1 on /var/data type ext3 (ro)\n/dev/sda1 on /var/data type ext3 (rw)\n",
       "<db>writable</db><media>unavailable</media>"},
      // Both strings must be on the same line.
      {"/dev/sda1 on /var/data type ext3 (ro)\nnone on /tmp type tmpfs (rw)\n",
       "<db>readonly</db><media>unavailable</media>"},
      {"/dev/sda3 on /var/database type ext3 (rw)\n", "<db>writable</db><media>unavailable</media>"},
      {"/dev/sdb1 on /var/media/usb type vfat (rw)\n",
       "<db>readonly</db><media>mounted</media>"},
      {"/dev/sda2 on /var/media type ext3 (rw)\n/dev/sda1 on /var/data type ext3 (rw)",
       "<db>writable</db><media>mounted</media>"},
  };
  for (const auto &c : cases) {
    Standins s;
    s.printer("mount", c.mount);
    s.printer("ps", ps_output(0));
    s.tool("grep");
    RunResult r = run_request({"CHECKON:"}, s.env());
    EXPECT_EQ(r.out, HEAD + "<powerstat>" + c.fragment + "<mivano>off</mivano></powerstat></tree>\n")
        << c.mount;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.calls(), "mount\nps\n");
  }
}

// A command text that repeats CHECKON (a page that sends hundreds) starts
// mount and ps once and answers every repetition alike.
TEST(Checkon, RepeatedStartsItsProgramsOnce) {
  Standins s;
  s.printer("mount", "/dev/sda2 on /var/media type ext3 (rw)\n");
  s.printer("ps", ps_output(12));
  s.tool("grep");
  RunResult r = run_request({"CHECKON:;TIMEINFO:;CHECKON:;CHECKON:"}, s.env());
  const std::string one =
      "<powerstat><db>readonly</db><media>mounted</media><mivano>on</mivano></powerstat>";
  size_t seen = 0;
  for (size_t at = r.out.find(one); at != std::string::npos; at = r.out.find(one, at + 1)) seen++;
  EXPECT_EQ(seen, 3u) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(s.calls(), "mount\nps\n");
}

TEST(Checkon, ApplicationRunsWithMoreThanTenLines) {
  struct {
    int lines;
    const char *state;
  } cases[] = {{0, "off"}, {10, "off"}, {11, "on"}, {25, "on"}};
  for (const auto &c : cases) {
    Standins s;
    s.printer("mount", "/dev/sda1 on /var/data type ext3 (rw)\n");
    s.printer("ps", ps_output(c.lines));
    s.tool("grep");
    RunResult r = run_request({"CHECKON:anything"}, s.env());
    EXPECT_EQ(r.out, HEAD + "<powerstat><db>writable</db><media>unavailable</media><mivano>" +
                         c.state + "</mivano></powerstat></tree>\n")
        << c.lines;
    EXPECT_EQ(r.err, "");
  }
}

// Programs that cannot be started give the negative answers.
TEST(Checkon, MissingProgramsCountAsEmptyOutput) {
  Standins s;
  s.tool("grep");
  RunResult r = run_request({"CHECKON:"}, s.env());
  EXPECT_EQ(r.out, HEAD +
                       "<powerstat><db>readonly</db><media>unavailable</media>"
                       "<mivano>off</mivano></powerstat></tree>\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The three status fragments follow one another with nothing between.
TEST(Status, ThreeFragmentsInOneRequest) {
  Standins s;
  s.printer("mount", "/dev/sda2 on /var/media type ext3 (rw)\n");
  s.printer("ps", ps_output(12));
  s.tool("grep");
  Env env = s.env();
  env["PATH_VIDEO"] = s.tmp.path;
  env["TZ"] = "XXX-2";
  RunResult r = run_request({"DISKSTAT:;TIMEINFO:;CHECKON:"}, env);
  EXPECT_TRUE(std::regex_match(
      r.out.substr(HEAD.size()),
      std::regex("<part><size>\\d+</size><used>\\d+</used><free>\\d+</free></part>"
                 "<time><epochtime>\\d+</epochtime><tzoffset>120</tzoffset></time>"
                 "<powerstat><db>readonly</db><media>mounted</media><mivano>on</mivano>"
                 "</powerstat></tree>\n")))
      << r.out;
  EXPECT_EQ(r.status, 0);
}

// ---- POWER -------------------------------------------------------------

// An argument of POWER and the calls of programs it makes, as the stand-ins
// log them.
struct PowerCase {
  const char *arg, *calls;
};

// The four actions.
constexpr PowerCase POWER_ACTIONS[] = {
    {"STANDBY", "sendkey[CLICK POWER]\n"},
    {"SWITCHON", "killall[front_pwr_manager]\n"},
    {"REBOOT", "front_ioctl[--job][reboot]\n"},
    {"POWEROFF", "front_ioctl[--job][poweroff]\n"},
};

// Each action reaches exactly its program with exactly its arguments, and
// waits for it (the stand-ins log only after a pause); nothing it prints
// reaches the response.
TEST(Power, ActionsRunTheirProgramOnly) {
  std::vector<PowerCase> cases(std::begin(POWER_ACTIONS), std::end(POWER_ACTIONS));
  // Near misses are no action and run nothing.
  cases.insert(cases.end(), {
      {"standby", ""},
      {"STANDBY ", ""},
      {" REBOOT", ""},
      {"Reboot", ""},
      {"POWEROFFX", ""},
      {"", ""},
  });
  for (const auto &c : cases) {
    Standins s;
    const std::string www = s.tmp.file("www");
    std::filesystem::create_directories(www + "/cgi-bin");
    s.tool("sleep");
    for (const char *name : {"killall", "front_ioctl"})
      s.script(name, "sleep 0.2; echo noise on stdout");
    s.script("sendkey", "sleep 0.2; echo noise on stdout", www + "/cgi-bin");
    Env env = s.env();
    env["PATH_WWW"] = www;
    RunResult r = run_request({std::string("POWER:") + c.arg}, env);
    EXPECT_EQ(r.out, HEAD + "</tree>\n") << c.arg;
    EXPECT_EQ(r.err, "") << c.arg;
    EXPECT_EQ(r.status, 0) << c.arg;
    EXPECT_EQ(s.calls(), c.calls) << c.arg;
  }
}

// Blanks and shell characters in PATH_WWW are part of the path, and can
// start nothing else.
TEST(Power, StandbyPathIsNotShellText) {
  Standins s;
  const std::string www = s.tmp.file("w w;front_ioctl --job reboot;x $(front_ioctl)");
  std::filesystem::create_directories(www + "/cgi-bin");
  s.script("front_ioctl", "");
  s.script("sendkey", "", www + "/cgi-bin");
  Env env = s.env();
  env["PATH_WWW"] = www;
  RunResult r = run_request({"POWER:STANDBY"}, env);
  EXPECT_EQ(r.out, HEAD + "</tree>\n");
  EXPECT_EQ(s.calls(), "sendkey[CLICK POWER]\n");
}

// PATH_WWW is required before the argument is looked at. A program that
// fails is no error (its exit status is not examined); one that cannot be
// started at all did nothing, and the request says so and ends.
TEST(Power, PathWwwCheckAndProgramsNotStarted) {
  Standins s;
  s.script("front_ioctl", "");
  Env env = s.env();
  for (const char *arg : {"REBOOT", "nothing"}) {
    RunResult r = run_request({std::string("POWER:") + arg}, env);
    EXPECT_EQ(r.out, HEAD + "ERROR: PATH_WWW not set\n\n") << arg;
    EXPECT_EQ(r.status, 1) << arg;
  }
  EXPECT_EQ(s.calls(), "");

  const std::string nowhere = s.tmp.file("nowhere");
  env["PATH_WWW"] = nowhere;
  s.script("killall", "exit 3");
  RunResult r = run_request({"POWER:SWITCHON;TIMEINFO:"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(HEAD + "<time>")) << r.out;

  // Not found, or found but not executable (the only one on the PATH).
  const std::string other_bin = s.tmp.file("other");
  std::filesystem::create_directory(other_bin);
  std::ofstream(other_bin + "/front_ioctl") << "#!/bin/sh\n";
  chmod((other_bin + "/front_ioctl").c_str(), 0644);
  struct {
    const char *arg;
    std::string path, error;
  } cases[] = {
      {"STANDBY", s.bin, "could not start " + nowhere + "/cgi-bin/sendkey: No such file or directory"},
      {"POWEROFF", s.tmp.file("empty"), "could not start front_ioctl: No such file or directory"},
      {"REBOOT", other_bin, "could not start front_ioctl: Permission denied"},
  };
  for (const auto &c : cases) {
    Env e = env;
    e["PATH"] = c.path;
    RunResult f = run_request({std::string("POWER:") + c.arg + ";TIMEINFO:"}, e);
    EXPECT_EQ(f.out, HEAD + "ERROR: " + c.error + "\n\n") << c.arg;
    EXPECT_EQ(f.status, 1) << c.arg;
  }
}

// The receiver's own scripts may lack the "#!" line: a shell runs them as
// shell scripts, and so does the request, with the same arguments. A file
// of the name that cannot be run is passed over in the PATH search.
TEST(Power, ScriptsWithoutHashBangRunThroughTheShell) {
  for (const auto &c : POWER_ACTIONS) {
    Standins s;
    const std::string www = s.tmp.file("w w"), first = s.tmp.file("first");
    std::filesystem::create_directories(www + "/cgi-bin");
    std::filesystem::create_directory(first);
    std::ofstream(first + "/front_ioctl") << "not to be run\n";
    chmod((first + "/front_ioctl").c_str(), 0644);
    for (const char *name : {"killall", "front_ioctl"})
      s.script(name, "echo noise on stdout", "", false);
    s.script("sendkey", "echo noise on stdout", www + "/cgi-bin", false);
    Env env = s.env();
    env["PATH_WWW"] = www;
    env["PATH"] = first + ":" + s.bin;
    RunResult r = run_request({std::string("POWER:") + c.arg}, env);
    EXPECT_EQ(r.out, HEAD + "</tree>\n") << c.arg;
    EXPECT_EQ(r.err, "") << c.arg;
    EXPECT_EQ(s.calls(), c.calls) << c.arg;
  }
}

// ---- programs that flood -----------------------------------------------

// mount and ps printing far more than a receiver has memory for, in lines
// or without a line feed: the answer is that of their pieces, and the
// request's memory stays that of a quiet run.
TEST(Checkon, FloodingProgramsAreReadInPieces) {
  // 64 MiB, a multiple of 1023: a piece boundary falls right after it.
  const long flood = 1023L * 65600;
  const std::string n = std::to_string(flood);
  struct {
    const char *what;
    std::string mount, ps;
    const char *fragment;
  } cases[] = {
      {"lines, the answer in the last",
       "yes '/dev/sda9 on /var/other type ext3 (rw)' | head -c " + n +
           "; echo '/dev/sda1 on /var/data type ext3 (rw)'",
       "yes '  100 root  9000 S  mivano' | head -c " + n,
       "<db>writable</db><media>unavailable</media><mivano>on</mivano>"},
      {"no line feed, the answer in a piece of its own",
       "head -c " + n + " /dev/zero | tr '\\0' x; printf '/var/media'", "",
       "<db>readonly</db><media>mounted</media><mivano>off</mivano>"},
      // "/var" ends one piece and "/media" begins the next: a line reader
      // with a 1024-byte buffer sees neither.
      {"no line feed, the answer across two pieces",
       "head -c " + std::to_string(flood - 4) + " /dev/zero | tr '\\0' x; printf '/var/media'", "",
       "<db>readonly</db><media>unavailable</media><mivano>off</mivano>"},
  };
  for (const auto &c : cases) {
    Standins s;
    for (const char *t : {"yes", "head", "tr", "grep"}) s.tool(t);
    s.script("mount", c.mount);
    s.script("ps", c.ps);
    RunResult r = run_request({"CHECKON:"}, s.env());
    EXPECT_EQ(r.out, HEAD + "<powerstat>" + c.fragment + "</powerstat></tree>\n") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    // A receiver has tens of MiB: the plain build stays under 8 MiB (near
    // 3). The sanitizer build's own overhead is near 16 MiB, so there the
    // bound is half the flood, which a program that kept it would pass. A
    // checker or emulator around the program has a memory of its own.
    if (!getenv("TEST_EXEC_WRAPPER")) {
#if defined(__SANITIZE_ADDRESS__)
      EXPECT_LT(r.peak_rss_kb, flood / 2 / 1024) << c.what;
#else
      EXPECT_LT(r.peak_rss_kb, 8 * 1024) << c.what;
#endif
    }
  }
}

// ---- programs that never end -------------------------------------------

// The pids a stand-in wrote to `file`, one a line.
std::vector<pid_t> pids_in(const std::string &file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// True while `pid` runs (a zombie has ended: only its parent's reaping is
// left, and a container's first process may never reap it).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// True once every one of `pids` has ended, looking for up to `seconds`.
bool all_ended(const std::vector<pid_t> &pids, double seconds) {
  for (int i = 0; i <= seconds * 20; i++) {
    bool any = false;
    for (pid_t p : pids) any = any || running(p);
    if (!any) return true;
    usleep(50000);
  }
  return false;
}

// Programs that never end (a ps stuck on /proc, say). CHECKON's run within
// their limit and are killed with what they started; its answer is what
// they said when their output had ended, else the request fails naming the
// program and the limit, never reporting a state it did not learn. A power
// program is left running: the request fails saying so. Each case waits
// for the limit, so they run side by side: the test variant's limits of a
// second (ten under a checker or an emulator) where the tree builds it,
// the program's own elsewhere.
TEST(Deadlines, ProgramsThatNeverEnd) {
  // Prints `text` and stays, holding its output open (or closing it first
  // when `close_output`); its pid and its child's go to PIDS.
  auto hang = [](const std::string &text, bool close_output) {
    return "printf '" + text + "'\n" + (close_output ? "exec >/dev/null\n" : "") +
           "echo $$ >>\"$PIDS\"\nsleep 1000 &\necho $! >>\"$PIDS\"\nwait";
  };
  const std::string mount_ok = "/dev/sda1 on /var/data type ext3 (rw)\\n";
  const bool variant = *SHORT_LIMITS_BIN;
  const long long slow = getenv("TEST_EXEC_WRAPPER") && *getenv("TEST_EXEC_WRAPPER") ? 10 : 1;
  // Whole seconds, as the error texts give them.
  const long long checkon_s = variant ? slow : CHECKON_SECONDS;
  const long long power_s = variant ? slow : POWER_SECONDS;
  const Env limits{{"TEST_CHECKON_MS", std::to_string(checkon_s * 1000)},
                   {"TEST_POWER_MS", std::to_string(power_s * 1000)},
                   {"TEST_LINGER_MS", std::to_string(slow * 200)}};
  const std::string limit = std::to_string(checkon_s) + " s";
  struct Case {
    const char *what;
    std::string mount, ps, sendkey, query, out;
    int status;
    bool left_running;
    std::unique_ptr<Standins> s = std::make_unique<Standins>();
    RunResult r{};
  };
  Case cases[] = {
      {"mount prints and hangs", hang(mount_ok, false), "", "", "CHECKON:",
       "ERROR: mount did not end within " + limit + "\n\n", 1, false},
      {"ps prints and hangs", "printf '" + mount_ok + "'", hang(ps_output(12), false), "",
       "CHECKON:", "ERROR: ps | grep mivano did not end within " + limit + "\n\n", 1, false},
      {"mount closes its output, stays", hang(mount_ok, true), "", "", "CHECKON:",
       "<powerstat><db>writable</db><media>unavailable</media><mivano>off</mivano></powerstat>"
       "</tree>\n",
       0, false},
      {"sendkey hangs", "", "", hang("", false), "POWER:STANDBY;TIMEINFO:", "", 1, true},
  };
  // Every stand-in is written before any request starts: a script still
  // open for writing when another thread forks stays open in that child,
  // and its exec then fails with ETXTBSY.
  for (Case &c : cases) {
    const std::string www = c.s->tmp.file("www");
    std::filesystem::create_directories(www + "/cgi-bin");
    for (const char *t : {"grep", "sleep"}) c.s->tool(t);
    if (!c.mount.empty()) c.s->script("mount", c.mount);
    if (!c.ps.empty()) c.s->script("ps", c.ps);
    if (!c.sendkey.empty()) c.s->script("sendkey", c.sendkey, www + "/cgi-bin");
    if (c.out.empty())
      c.out = "ERROR: " + www + "/cgi-bin/sendkey still running after " +
              std::to_string(power_s) + " s\n\n";
  }
  std::vector<std::thread> threads;
  for (Case &c : cases) {
    const std::string www = c.s->tmp.file("www");
    threads.emplace_back([&c, www, variant, &limits] {
      Env env = c.s->env();
      env["PATH_WWW"] = www;
      env["PIDS"] = c.s->tmp.file("pids");
      if (variant) env.insert(limits.begin(), limits.end());
      c.r = variant ? run_program(SHORT_LIMITS_BIN, {c.query}, env) : run_request({c.query}, env);
    });
  }
  for (auto &t : threads) t.join();
  for (Case &c : cases) {
    EXPECT_EQ(c.r.out, HEAD + c.out) << c.what;
    EXPECT_EQ(c.r.status, c.status) << c.what;
    EXPECT_EQ(c.r.err, "") << c.what;
    const std::vector<pid_t> pids = pids_in(c.s->tmp.file("pids"));
    EXPECT_EQ(pids.size(), 2u) << c.what;
    if (c.left_running) {
      for (pid_t p : pids) {
        EXPECT_TRUE(running(p)) << c.what;
        kill(p, SIGKILL);
      }
    } else {
      EXPECT_TRUE(all_ended(pids, 2)) << c.what;
    }
    std::cout << c.what << ": " << c.r.seconds << " s\n";
  }
}

}  // namespace
