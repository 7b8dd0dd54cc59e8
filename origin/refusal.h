// The refusals of the front door, written the same way by both programs:
// the status first (some servers, busybox httpd among them, take it only
// from the answer's first line), the security lines, no caching, and a
// plain text that says what to do. Every text is the program's own or the
// host name as host_name() leaves it (letters, digits and "-_.:[]"), so no
// caller's byte reaches it unchecked.
#pragma once

#include <string>
#include <string_view>

#include "admission.h"

struct Refusal {
  std::string_view status;  // "403 Forbidden"
  std::string text;         // one line, without its line feed
  std::string_view extra;   // more header lines, each ending in CRLF
};

// The refusal of a verdict other than admit, for the request `a`.
Refusal refusal_for(Verdict v, const Admission &a);

// The refusal of a request that finds every place of its kind taken
// (door.h's take_place): 503 with Retry-After, before anything started.
Refusal busy_refusal();

// The refusal of a command text longer than `most` bytes (413).
Refusal too_long_refusal(size_t most);

// A failure of the receiver's own (500): the key file unreadable, a
// setting missing. `text` is the program's own.
Refusal server_failure(std::string text);

// The whole answer of `r` as a CGI program writes it.
std::string refusal_answer(const Refusal &r);
