// The refusal of requests by who sends them.
//
// The SQL command changes the channel database and the POWER command
// switches the receiver; neither may be triggered by a page of another web
// site that the owner happens to open, nor may such a page read anything
// through a name of its own rebound to the receiver's address.
#include "refusal.h"

#include <cstdlib>
#include <string>

#include "origin.h"
#include "page_key.h"
#include "answer/output.h"
#include "answer/response.h"
#include "error_texts.h"
#include "request.h"
#include "system/alarms.h"

namespace {

// Ends the request with `status` and the plain `text`; nothing of the
// request has run or gone out before.
[[noreturn]] void refuse(const char *status, const std::string &text) {
  block_alarm();
  response_begin_refusal(status);
  out_write(text);
  end_request(1, nullptr);
}

[[noreturn]] void forbid(const std::string &text) { refuse("403 Forbidden", text); }

// True when every KEY of the command text is the receiver's page key
// (false when there is none); a wrong or malformed one ends the request.
bool keys_valid(const std::vector<std::string_view> &keys) {
  if (keys.empty()) return false;
  const char *db_path = getenv("PATH_DB_DAT");
  std::string hex, error;
  if (!db_path || load_page_key(page_key_path(db_path), true, hex, error) != KeyLoad::read)
    refuse("500 Internal Server Error", (db_path ? error : error_text::PATH_DB_DAT_NOT_SET) + "\n");
  bool valid = true;
  for (std::string_view key : keys) valid = page_key_equal(key, hex) && valid;
  if (!valid) forbid(std::string(error_text::PAGE_KEY_OUT_OF_DATE) + "\n");
  return true;
}

}  // namespace

void refuse_foreign_host() {
  const char *host = getenv("HTTP_HOST");
  const char *allowed = getenv("RECEIVER_WEB_HOSTS");
  if (!host || host_allowed(host, allowed ? allowed : "")) return;
  const std::string_view name = host_name(host);
  forbid("This receiver does not answer to the name " +
         (name.empty() ? std::string("in this request's Host header")
                       : "'" + std::string(name) + "'") +
         ", which could be another web site's name pointed at the receiver's address. If it is "
         "the receiver's own name, add it to RECEIVER_WEB_HOSTS in the web server's settings "
         "(names separated by blanks), or use the receiver's address.\n");
}

void refuse_cross_site(unsigned flags, const std::vector<std::string_view> &keys) {
  RequestSigns signs = signs_from_environment();
  signs.key = keys_valid(keys);
  const Sender sender = classify_sender(signs);
  if (sender == Sender::own || !(flags & (CMD_WRITES | CMD_ACTS))) return;
  if (sender == Sender::foreign)
    forbid("SQL and POWER commands are not accepted from a page of another web site, nor of "
           "another host or port of this one.\n");
  // From the command line there is no browser to fear and nothing to show.
  if (!getenv("REQUEST_METHOD")) return;
  forbid("SQL and POWER commands run only for the receiver's own page and for scripts that say "
         "so; a link opened from outside the page does not run them. A script sends the header "
         "\"X-Requested-With\" with any value (curl -H 'X-Requested-With: curl'); on the "
         "receiver's page, reload it and try again.\n");
}
