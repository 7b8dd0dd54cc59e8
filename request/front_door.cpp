// `request`'s front door (see front_door.h).
//
// The SQL command changes the channel database and the POWER command
// switches the receiver; neither may be triggered by a page of another web
// site that the owner happens to open, nor by a link that has left the
// page, nor may a page read anything through a name of its own rebound to
// the receiver's address.
#include "front_door.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "answer/output.h"
#include "base/require.h"
#include "dispatch.h"
#include "door.h"
#include "error_texts.h"
#include "exit/exit.h"
#include "system/alarms.h"

namespace {

constexpr std::string_view METHODS = "GET HEAD POST";

// Ends the request with `r`; nothing of the request has run or gone out
// before, so the security headers buffered at the start go with the rest.
[[noreturn]] void refuse(const Refusal &r) {
  block_alarm();
  const bool fresh = out_discard_unsent();
  REQUIRE(fresh);
  (void)fresh;
  out_write(refusal_answer(r));
  end_request(1, nullptr);
}

Admission caller_admission() {
  Admission a = admission_from_environment();
  a.methods = METHODS;
  return a;
}

// The number of commands in `text` (the split of run_commands), counted
// only up to one past `most`.
size_t count_commands(std::string_view text, size_t most) {
  size_t n = 0;
  Command cmd;
  size_t pos = 0;
  while (n <= most && next_command(text, pos, cmd)) {
    n++;
    if (cmd.last) break;
    pos = cmd.next;
  }
  return n;
}

// The POST body: CONTENT_LENGTH bytes of standard input.
std::string read_body() {
  const char *length = getenv("CONTENT_LENGTH");
  if (!length || !*length) refuse({"411 Length Required", "A POST needs its Content-Length.", {}});
  char *end = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(length, &end, 10);
  if (*end || errno || length[0] == '-')
    refuse({"400 Bad Request", "The Content-Length is no number.", {}});
  if (n > MAX_COMMAND_TEXT) refuse(too_long_refusal(MAX_COMMAND_TEXT));
  std::string body(static_cast<size_t>(n), '\0');
  size_t got = 0;
  while (got < body.size()) {
    const ssize_t r = read(STDIN_FILENO, body.data() + got, body.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) refuse({"400 Bad Request", "The body ended before its Content-Length.", {}});
    got += static_cast<size_t>(r);
  }
  return body;
}

}  // namespace

void admit_caller() {
  const Admission a = caller_admission();
  const Verdict v = admit(a);
  if (v != Verdict::admit) refuse(refusal_for(v, a));
  Refusal busy;
  if (!door_take_place(Pool::request, busy)) refuse(busy);
}

std::string command_text(int argc, char **argv, TextSource &source) {
  const char *method = getenv("REQUEST_METHOD");
  const char *query = getenv("QUERY_STRING");
  const bool post = method && strcmp(method, "POST") == 0;
  // Some servers (Python's) hand a query without '=' to the program as its
  // argument, an empty one when there is no query: under a web server it
  // stands in the URL all the same.
  const char *given = argc >= 2 && !(method && !*argv[1]) ? argv[1] : nullptr;
  if (post && ((query && *query) || given))
    refuse({"400 Bad Request", "A command text comes in the query or in the body, not in both.",
            {}});
  source = !method ? TextSource::argument : post ? TextSource::body : TextSource::query;
  if (given) {
    if (method && strlen(given) > MAX_COMMAND_TEXT) refuse(too_long_refusal(MAX_COMMAND_TEXT));
    return given;
  }
  std::string raw;
  if (post) {
    raw = read_body();
  } else {
    if (!query) end_request(1, nullptr);
    if (method && strlen(query) > MAX_COMMAND_TEXT) refuse(too_long_refusal(MAX_COMMAND_TEXT));
    raw = query;
    if (!method) source = TextSource::query;
  }
  std::string text = percent_decode(raw);
  // A decoded NUL would silently cut whatever argument holds it.
  if (text.find('\0') != std::string::npos) fail_request("command text holds a NUL byte (%00)");
  return text;
}

void admit_commands(std::string_view text, TextSource source) {
  Admission a = caller_admission();
  const unsigned flags = command_flags(text);
  a.need = flags & (CMD_WRITES | CMD_ACTS) ? Need::act : Need::read;
  a.commands = count_commands(text, MAX_COMMANDS);
  const std::vector<std::string_view> keys = key_arguments(text);
  a.key_in_url = !keys.empty() && source == TextSource::query;
  if (!keys.empty()) {
    std::string hex;
    Refusal fail;
    if (!door_page_key(MissingKey::make, hex, fail)) refuse(fail);
    a.key = key_claim(keys, hex);
  }
  const Verdict v = admit(a);
  if (v != Verdict::admit) refuse(refusal_for(v, a));
}
