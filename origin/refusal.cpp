// The front door's refusals (see refusal.h).
#include "refusal.h"

#include "answer_headers.h"
#include "door_texts.h"

namespace {

constexpr std::string_view FORBIDDEN = "403 Forbidden";

std::string foreign_host_text(std::string_view host) {
  const std::string_view name = host_name(host);
  return "This receiver does not answer to the name " +
         (name.empty() ? std::string("in this request's Host header")
                       : "'" + std::string(name) + "'") +
         ", which could be another web site's or another device's name pointed at the "
         "receiver's address. If it is the receiver's own name, add it to RECEIVER_WEB_HOSTS in "
         "the web server's settings (names separated by blanks), or use the receiver's address.";
}

// "GET, HEAD or POST" from "GET HEAD POST".
std::string method_list(std::string_view methods, std::string_view last_join) {
  std::string out;
  while (!methods.empty()) {
    const size_t blank = methods.find(' ');
    const bool last = blank == std::string_view::npos;
    if (!out.empty()) out += last ? last_join : ", ";
    out += methods.substr(0, blank);
    methods = last ? std::string_view() : methods.substr(blank + 1);
  }
  return out;
}

}  // namespace

Refusal refusal_for(Verdict v, const Admission &a) {
  const bool download = a.need == Need::download;
  switch (v) {
    case Verdict::admit: break;
    case Verdict::method_not_allowed:
      return {"405 Method Not Allowed",
              "This program answers only " + method_list(a.methods, " and ") + ".",
              a.methods.find("POST") == std::string_view::npos ? "Allow: GET, HEAD\r\n"
                                                               : "Allow: GET, HEAD, POST\r\n"};
    case Verdict::foreign_host: return {FORBIDDEN, foreign_host_text(a.signs.host), {}};
    case Verdict::too_many_commands:
      return {"400 Bad Request",
              "A command text from the web holds at most " + std::to_string(MAX_COMMANDS) +
                  " commands; send more in several requests.",
              {}};
    case Verdict::key_out_of_date: return {FORBIDDEN, door_text::PAGE_KEY_OUT_OF_DATE, {}};
    case Verdict::key_in_url:
      if (download)
        return {FORBIDDEN,
                "Download links no longer carry the receiver's page key: copy the link again "
                "from the receiver's page (it carries &token=...).",
                {}};
      return {FORBIDDEN,
              "SQL and POWER commands do not take the page key in the URL, where logs, the "
              "browser's history and copied links keep it: send the command text as the body "
              "of a POST request, or send the header \"X-Requested-With\" from a script "
              "instead of the key.",
              {}};
    case Verdict::link_out_of_date:
      return {FORBIDDEN,
              "This link does not open this recording (the receiver's links were renewed, or "
              "it was made for another name): copy it again from the receiver's page.",
              {}};
    case Verdict::foreign_sender:
      if (download)
        return {FORBIDDEN,
                "downloads from a page of another web site, or of another host or port of "
                "this one, are refused",
                {}};
      return {FORBIDDEN,
              "SQL and POWER commands are not accepted from a page of another web site, nor "
              "of another host or port of this one.",
              {}};
    case Verdict::navigation:
      if (download)
        return {FORBIDDEN,
                "A download opened as a page needs its link from the receiver's page (it "
                "carries &token=...).",
                {}};
      return {FORBIDDEN,
              "SQL and POWER commands do not run from a link, a form or a frame opened in the "
              "browser, whatever it carries: use the receiver's page.",
              {}};
    case Verdict::no_sign:
      if (download)
        return {FORBIDDEN,
                "a download needs its link's token: copy the link from the receiver's page (it "
                "carries &token=...), or send the header \"X-Requested-With\" from a script",
                {}};
      return {FORBIDDEN,
              "SQL and POWER commands run only for the receiver's own page and for scripts "
              "that say so; a link opened from outside the page does not run them. A script "
              "sends the header \"X-Requested-With\" with any value (curl -H "
              "'X-Requested-With: curl'); on the receiver's page, reload it and try again.",
              {}};
  }
  return server_failure("admitted request refused");
}

Refusal busy_refusal() {
  return {"503 Service Unavailable", door_text::BUSY, "Retry-After: 1\r\n"};
}

Refusal too_long_refusal(size_t most) {
  return {"413 Payload Too Large",
          "A command text is at most " + std::to_string(most) + " bytes.", {}};
}

Refusal server_failure(std::string text) {
  return {"500 Internal Server Error", std::move(text), {}};
}

std::string refusal_answer(const Refusal &r) {
  std::string out = "Status: ";
  out.append(r.status).append("\r\n");
  out.append(ANSWER_SECURITY_HEADERS);
  out.append(r.extra);
  out.append("Content-Type: text/plain; charset=utf-8\r\n"
             "Cache-control: no-store\r\n"
             "\r\n");
  out.append(r.text).append("\n");
  return out;
}
