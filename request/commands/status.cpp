// Receiver status and power control: DISKSTAT, TIMEINFO, CHECKON, POWER.
//
// None of these touches the database. They learn the receiver's state from
// the file system, the clock and the output of "mount" and "ps", and change
// it through the receiver's own programs. Whatever those programs print is
// kept out of the response (see process.h).

#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "answer/element.h"
#include "system/process.h"
#include "exit/connection.h"
#include "exit/exit.h"
#include "request_limits.h"
#include "commands.h"

namespace {

// The main application shows as many processes; 10 lines or fewer of
// "ps | grep mivano" (which may list the grep and its shell too) are taken
// as not running.
constexpr unsigned long long MIVANO_MIN_LINES = 11;

bool holds(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

// True when `line` holds the needle of `search`.
template <typename Searcher>
bool holds_searched(std::string_view line, const Searcher &search) {
  return std::search(line.begin(), line.end(), search) != line.end();
}

// A limit in ms as the error texts give it: "10" for 10 s, "0.5" for half
// a second.
double in_seconds(long long ms) { return static_cast<double>(ms) / 1000; }

// Sets `data_rw` when the piece holds "/var/data" and "(rw", and `media`
// when it holds "/var/media", looking only for what is still unknown. The
// searches skip ahead by the needle's length where they can: a flood of
// mount lines is tested about as fast as the pipe delivers it.
void test_mount_line(std::string_view line, bool &data_rw, bool &media) {
  using Search = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;
  static constexpr std::string_view DATA = "/var/data", MEDIA = "/var/media";
  static const Search data(DATA.begin(), DATA.end()), medium(MEDIA.begin(), MEDIA.end());
  if (!media && holds_searched(line, medium)) media = true;
  if (!data_rw && holds_searched(line, data) && holds(line, "(rw")) data_rw = true;
}

}  // namespace

// Size, use and free space of the file system holding the video recordings.
// Blocks reserved for the superuser count as used, so used + free = size.
void diskstat_command(const char *) {
  const char *path = getenv("PATH_VIDEO");
  if (!path) fail_request("could not get PATH_VIDEO environment variable for media-directory");
  struct statfs fs;
  if (statfs(path, &fs) != 0)
    // The front end matches this text as it stands, unclosed quote and all.
    fail_requestf("could not statfs on '%s':'%s", path, strerror(errno));
  // The block size is signed in the kernel's record: widen it with its sign.
  const long long bsize = static_cast<long long>(fs.f_bsize);
  const long long blocks = static_cast<long long>(fs.f_blocks);
  const long long avail = static_cast<long long>(fs.f_bavail);
  begin_element("part");
  field_int("size", bsize * blocks);
  field_int("used", bsize * (blocks - avail));
  field_int("free", bsize * avail);
  end_element();
}

// The clock in seconds since 1970 and the local offset from UTC in minutes
// (east positive, daylight saving included). Seconds are printed from the
// 64-bit time, so they go on counting past 2038.
void timeinfo_command(const char *) {
  time_t now = time(nullptr);
  if (now < 0) fail_request("could not get current time");
  struct tm local;
  if (!localtime_r(&now, &local)) fail_request("could not get current timeinfo");
  begin_element("time");
  field_int("epochtime", static_cast<long long>(now));
  field_int("tzoffset", static_cast<int>(local.tm_gmtoff / 60));
  end_element();
}

namespace {

void powerstat_element(bool data_rw, bool media, bool mivano) {
  begin_element("powerstat");
  field_text("db", data_rw ? "writable" : "readonly");
  field_text("media", media ? "mounted" : "unavailable");
  field_text("mivano", mivano ? "on" : "off");
  end_element();
}

}  // namespace

// Whether the data partition is mounted read-write, whether the media
// partition is mounted, and whether the main application runs. A "mount" or
// "ps" that cannot be started gives the negative answers. Both together run
// within limits.checkon_ms; one still printing then (stuck on /proc, say) is
// killed and the request fails, since its answer was never learnt.
void checkon_command(const char *) {
  // The programs run once a request: a text that repeats the command gets
  // the same answer again, not a process storm.
  static int answered = -1;  // the three bits of the first answer, once known
  if (answered >= 0) {
    powerstat_element(answered & 1, answered & 2, answered & 4);
    return;
  }
  const long long deadline = monotonic_ms() + limits.checkon_ms;
  // Each piece of the output (a line, or LINE_BUF - 1 bytes of a longer
  // one) is tested as it arrives and not kept: a program may print without
  // end.
  static const char *const mount_argv[] = {"mount", nullptr};
  bool data_rw = false, media = false;
  const ProgramRun mount = program_lines(
      mount_argv,
      [&data_rw, &media](std::string_view line) { test_mount_line(line, data_rw, media); },
      deadline);
  if (mount.how == ProgramRun::past_limit)
    fail_requestf("mount did not end within %g s", in_seconds(limits.checkon_ms));

  static const char *const ps_argv[] = {"/bin/sh", "-c", "ps | grep mivano", nullptr};
  unsigned long long lines = 0;
  const ProgramRun ps = program_lines(ps_argv, [&lines](std::string_view) { lines++; }, deadline);
  if (ps.how == ProgramRun::past_limit)
    fail_requestf("ps | grep mivano did not end within %g s", in_seconds(limits.checkon_ms));

  const bool mivano = lines >= MIVANO_MIN_LINES;
  answered = (data_rw ? 1 : 0) | (media ? 2 : 0) | (mivano ? 4 : 0);
  powerstat_element(data_rw, media, mivano);
}

namespace {

// Runs a power program within limits.power_ms. One that could not be started
// did nothing, and one still running then has not done its work yet: either
// is a failure, never an empty answer as if the receiver were switching.
// One still running is left to finish (front_ioctl may be syncing the disk
// on its way to power off). The exit status of one that ended is not
// examined.
void run_power_program(const char *const argv[]) {
  const ProgramRun run = run_program(argv, monotonic_ms() + limits.power_ms);
  if (run.how == ProgramRun::not_started)
    fail_requestf("could not start %s: %s", argv[0], strerror(run.error));
  if (run.how == ProgramRun::past_limit)
    fail_requestf("%s still running after %g s", argv[0], in_seconds(limits.power_ms));
}

}  // namespace

// Standby, switch-on, reboot or power-off. Only an argument that is exactly
// one of the four words does anything; nothing is ever printed. One power
// program a request: a text that asks again (a key pressed twice is
// standby and back) fails before it starts a second.
void power_command(const char *arg) {
  static bool ran = false;
  const char *www = getenv("PATH_WWW");
  if (!www) fail_request("PATH_WWW not set");

  const std::string_view action = arg;
  const bool acts = action == "STANDBY" || action == "SWITCHON" || action == "REBOOT" ||
                    action == "POWEROFF";
  if (acts && ran) fail_request("one POWER command a request: send the next one in a new request");
  ran = ran || acts;
  if (action == "STANDBY") {
    // A press of the power key through the web interface's key sender.
    const std::string sendkey = std::string(www) + "/cgi-bin/sendkey";
    const char *const argv[] = {sendkey.c_str(), "CLICK POWER", nullptr};
    run_power_program(argv);
  } else if (action == "SWITCHON") {
    static const char *const argv[] = {"killall", "front_pwr_manager", nullptr};
    run_power_program(argv);
  } else if (action == "REBOOT") {
    static const char *const argv[] = {"front_ioctl", "--job", "reboot", nullptr};
    run_power_program(argv);
  } else if (action == "POWEROFF") {
    static const char *const argv[] = {"front_ioctl", "--job", "poweroff", nullptr};
    run_power_program(argv);
  }
}
