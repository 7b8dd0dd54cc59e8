// Entry point of `request`, the CGI program of the receiver's web interface.
//
// A web server starts it once per HTTP request. It opens the channel
// database, attaches the EPG database when the command text names it,
// prints the HTTP header and the `tree` document, runs the commands and
// ends. Every way out but the alarms' goes through end_request.
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "answer_headers.h"
#include "base/version_mark.h"
#include "system/deadline.h"
#include "dispatch.h"
#include "error_texts.h"
#include "db/engine_bounds.h"
#include "db/fold_function.h"
#include "front_door.h"
#include "system/alarms.h"
#include "answer/output.h"
#include "exit/connection.h"
#include "exit/exit.h"
#include "answer/response.h"
#include "answer/writer.h"
#include "commands/commands.h"
#include "db/statement_deadline.h"
#include "db/temp_storage.h"

#ifdef REQUEST_FAULTS
// The test variant's faults in the engine's allocations and I/O.
void inject_allocation_faults();
void inject_io_faults();
#endif

namespace {

// Sets the process up before anything is read: memory that runs out ends
// the request like any failure, a client that hangs up costs no more than
// dropped output, every answer begins with the security headers, the
// request's deadline counts from here, and the engine is bounded before
// its first allocation.
void set_up_process() {
  std::set_new_handler(out_of_memory);
  // A client that hangs up makes a write fail (EPIPE) instead of killing
  // the request halfway through a command: the request then rolls back what
  // it began and ends (end_for_gone_reader).
  signal(SIGPIPE, SIG_IGN);
  // First of all, so that whatever follows them (the document's header, a
  // refusal, a bare error text, the deadline's or the memory's last words)
  // has them.
  out_write(ANSWER_SECURITY_HEADERS);
  out_on_reader_gone(end_for_gone_reader);
  if (!arm_request_deadline())
    fail_requestf("could not arm the request's deadline: %s", strerror(errno));
  // One thread, one connection: no engine mutexes. A full scan of a large
  // table would otherwise fill the page cache to its 2 MiB default; a small
  // soft heap limit keeps the cache (and so the request) small, at the price
  // of the engine's memory counters that the limits need.
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
#ifdef REQUEST_FAULTS
  inject_allocation_faults();
#endif
  bound_engine_memory();
  bound_temp_storage();
}

// Opens the channel database named by PATH_DB_DAT into `db`, hardened
// against the caller's statements; ends the request when the variable is
// unset or the file cannot be opened read-write.
void open_channel_database() {
  const char *path = getenv("PATH_DB_DAT");
  if (!path) fail_request(error_text::PATH_DB_DAT_NOT_SET);
#ifdef REQUEST_FAULTS
  inject_io_faults();  // over whatever VFS the set-up made the default
#endif
  // The file must exist: a wrong path must not leave an empty database behind.
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    fail_requestf(error_text::COULD_NOT_OPEN, path, sqlite3_errmsg(db));
  harden_connection();
  register_fold_function();
  watch_statements();
}

// Prints the header and opens the document in the format the client asks
// for: scripts ask for JSON; the front end, which sends no such header,
// keeps getting XML.
void begin_response() {
  const Format format = format_asked(getenv("HTTP_ACCEPT"));
  // The header and the deadline's form of the error change together.
  const sigset_t alarms = alarm_set();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &alarms, &old);
  response_begin(format);
  deadline_enters_document();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  set_up_process();
  admit_caller();
  open_channel_database();
  TextSource source;
  const std::string text = command_text(argc, argv, source);
  // Before anything runs or is attached.
  admit_commands(text, source);
  if (text.find("epginfo") != std::string::npos) require_epg_database();
  begin_response();
  run_commands(text);
  block_alarm();
  response_end();
  end_request(0, nullptr);
}
