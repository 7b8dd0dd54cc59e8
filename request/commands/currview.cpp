// The current programme view (CURRVIEW) and the watchdog it arms.
//
// Only the receiver's main application knows the channel on screen. The
// command writes the question "web_get_cur_ch" to the application's command
// device, reads the first line of its report device, looks the reported name
// up in channelinfo and prints the channel's running and next EPG events
// (or just the name when there are none); one request at a time asks, so
// that each reads the answer to its own question. The application may never
// answer, so the command first arms a 6-second alarm that closes the document and
// ends the request, wherever the process is then.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "answer/element.h"
#include "base/write_all.h"
#include "answer/output.h"
#include "exit/exit.h"
#include "request_limits.h"
#include "db/statement.h"
#include "error_texts.h"
#include "system/alarms.h"
#include "system/question_turn.h"
#include "channel_report.h"
#include "commands.h"

namespace {

constexpr char QUESTION[] = "web_get_cur_ch\n";

// The child that writes the question, while it may still be running
// (blocked on a command device nobody reads); 0 otherwise. Set and cleared
// only with SIGALRM held back, so the watchdog never sees a stale pid.
volatile sig_atomic_t question_writer = 0;


const char *device_path(const char *var, const char *fallback) {
  const char *p = getenv(var);
  return p ? p : fallback;
}

// The question writer's whole life, in the child: writes QUESTION to the
// command device `commander` and exits 0, or exits 1 when the device cannot
// be opened or written. Never returns.
[[noreturn]] void write_question(const char *commander, pid_t parent) {
  // Dies with the request, also when the request is killed from outside.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  // Standard output is the response: a writer left waiting must never
  // hold it open.
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  // No O_CREAT: a missing device must not turn into a file in its place.
  int fd = open(commander, O_WRONLY | O_TRUNC | O_NOCTTY);
  if (fd < 0) _exit(1);
  _exit(write_all(fd, QUESTION, sizeof QUESTION - 1) ? 0 : 1);
}

// Waits until the question writer `pid` has ended, then clears
// question_writer and reaps it. It waits without reaping first, so the pid
// stays ours (the watchdog may still kill it) until it is cleared with
// SIGALRM held back; `old` is the signal mask to return to.
void wait_for_writer(pid_t pid, const sigset_t &old) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  sigset_t alrm = alarm_set();
  sigprocmask(SIG_BLOCK, &alrm, nullptr);
  question_writer = 0;
  waitpid(pid, nullptr, 0);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Writes the question to the command device from a child of our own and
// waits for it to end. Opening a FIFO that nobody reads blocks; the child
// then waits there until the watchdog kills it. Its outcome is not examined:
// the report device decides, and a failed fork leaves the question unasked.
void ask_question(const char *commander) {
  sigset_t alrm = alarm_set(), old;
  sigprocmask(SIG_BLOCK, &alrm, &old);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) write_question(commander, parent);
  if (pid > 0) question_writer = pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid > 0) wait_for_writer(pid, old);
}

// Reads the report line from the report device: up to and including its
// line feed, or REPORT_LINE_MAX bytes, whichever comes first, or what came
// before the end of its data. A device that streams without a line feed
// costs one buffer. Opening a FIFO without a writer blocks until the main
// application answers or the watchdog fires.
std::string read_channel_report(const char *weboutput) {
  int fd = open(weboutput, O_RDONLY | O_NOCTTY);
  if (fd < 0) fail_request("could not open weboutput device");
  char line[REPORT_LINE_MAX];
  size_t len = 0;
  while (len < sizeof line) {
    ssize_t n = read(fd, line + len, sizeof line - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error ends the line like the end of data
    const bool complete = memchr(line + len, '\n', static_cast<size_t>(n)) != nullptr;
    len += static_cast<size_t>(n);
    if (complete) break;
  }
  close(fd);
  return std::string(line, len);
}

// Prints the short form: one `row` with the reported name.
void print_name_form(const char *name) {
  begin_element("row");
  field_text("ch_name", name);
  end_element();
}

// Looks the reported `name` up in channelinfo as a prefix pattern: LIKE's
// '%' and '_' stay wildcards, but a quote is plain data. Fills `channel`
// with at most one row (ch_id, name); ends the request when the query fails.
// The main application commits to its databases now and then, holding the
// lock for moments: the view waits for it (within the watchdog) rather
// than fail.
void find_channel(const char *name, Table &channel) {
  // The name is written into the text, not bound: the failure's message
  // names the statement as it ran, name and all.
  const std::string lookup = sql_printf(
      "SELECT ch_id, name FROM channelinfo WHERE name LIKE '%q%%' LIMIT 1", name);
  read_table(lookup.c_str(), {}, {Busy::wait, Deadline::request, error_text::FETCH_CHANNEL_NAME}, channel);
}

// Fills `events` with the channel's running and next EPG events (those that
// end after now, by start time, at most two); a NULL `ch_id` matches none,
// and a channel's ch_id is compared as its text. Waits for a lock as
// find_channel does; ends the request when the query fails.
// REQUIRES: the EPG database attached.
void find_events(const char *ch_id, Table &events) {
  const long long now = static_cast<long long>(time(nullptr));
  read_table(
      "SELECT start_time, end_time, event_name, story, ext_story1, ext_story2 FROM epginfo "
      "WHERE ch_id= ? AND end_time > ? ORDER BY start_time LIMIT 2",
      {ch_id, now}, {Busy::wait, Deadline::request, error_text::RETRIEVE_NEXT_PROGRAMS}, events);
}

// Prints one `sqlrow` per row of `events`, each with the channel's name; a
// NULL value prints as an empty one, as the view always printed it.
void print_events(const Table &events, const char *ch_name) {
  for (int r = 0; r < events.rows(); r++) {
    begin_element("sqlrow");
    field_number("start_time", events.text(r, 0));
    field_number("end_time", events.text(r, 1));
    field_text("event_name", events.text(r, 2));
    field_text("story", events.text(r, 3));
    field_text("ext_story1", events.text(r, 4));
    field_text("ext_story2", events.text(r, 5));
    field_text("ch_name", ch_name);
    end_element();
  }
}

}  // namespace

// Ends the request when the alarm fires: kills the question writer if it
// still waits, writes everything committed, closes the document ("</tree>",
// or "]}" in JSON) and exits 0.
// Async-signal-safe calls only: it may land inside SQLite, inside an append
// to the response or inside a blocking open/read of a device. `db` is not
// closed here for that reason; the process exit releases the file, and the
// engine's journal keeps it consistent. Nothing here waits: the writer is
// not reaped (one stuck in a device driver would hold the request for as
// long as the driver holds it); its parent's exit leaves it to init.
void watchdog_expired(int) {
  pid_t writer = question_writer;
  if (writer > 0) kill(writer, SIGKILL);
  out_close_from_signal();
  _exit(0);
}

// Asks the main application for the channel on screen and prints its
// running and next events, or the short form when the channel or its events
// are unknown. Ends the request on every failure, and through the watchdog
// when the application does not answer in time.
void currview_command(const char *) {
  arm_watchdog(watchdog_expired);
  const char *db_path = getenv("PATH_DB_DAT");
  const int turn = wait_question_turn(db_path ? db_path : "");
  ask_question(device_path("PATH_COMMANDER", "/dev/commander"));
  const std::string line = read_channel_report(device_path("PATH_WEBOUTPUT", "/dev/weboutput"));
  end_question_turn(turn);
  ChannelReport report = parse_channel_report(line);
  if (report.status == ReportStatus::no_data) fail_request("could not read data from weboutput");
  if (report.status != ReportStatus::ok)
    fail_request("could not get current channel name from mivano");
  const char *name = report.name.c_str();

  // Both results are read whole before anything is printed: a failure on
  // a later row answers only the error, so that the page never shows part
  // of the now and next as all of it.
  Table channel;
  find_channel(name, channel);
  if (channel.rows() == 0) {
    print_name_form(name);
    return;
  }
  // The channel's own ch_id, NULL kept as NULL (it then has no events).
  const char *ch_id = channel.at(0, 0);
  require_epg_database();
  Table events;
  find_events(ch_id, events);
  if (events.rows() == 0) {
    print_name_form(name);
    return;
  }
  print_events(events, channel.text(0, 1));
}
