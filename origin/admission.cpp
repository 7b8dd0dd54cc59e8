// The front door's rule (see admission.h).
#include "admission.h"

#include "base/ascii.h"

namespace {

// True when `method` is one of the blank-separated `list`.
bool listed(std::string_view method, std::string_view list) {
  while (!list.empty()) {
    const size_t blank = list.find(' ');
    if (list.substr(0, blank) == method) return true;
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
  }
  return false;
}

// Who sent a request that wants to act or download, by the signs that may
// count for it.
Sender sender_for(const Admission &a) {
  RequestSigns signs = a.signs;
  if (a.need == Need::download) {
    // A token opens its one recording whoever follows the link: a media
    // player, or the owner's browser given the link by hand.
    signs.key = a.token == Claim::valid;
    if (signs.key) return classify_sender(signs);
  } else {
    signs.key = a.key == Claim::valid && !a.key_in_url;
  }
  if (is_navigation(a.signs)) {
    // Only a page's Origin or Referer (or Fetch Metadata) can vouch for a
    // navigation: the key may have leaked, and no script sent it.
    signs.key = false;
    signs.requested_with = {};
  }
  return classify_sender(signs);
}

}  // namespace

Verdict admit(const Admission &a) {
  const bool web = !a.method.empty();
  if (web && !listed(a.method, a.methods)) return Verdict::method_not_allowed;
  if (!host_allowed(a.signs.host, a.allowed_hosts)) return Verdict::foreign_host;
  if (web && a.commands > MAX_COMMANDS) return Verdict::too_many_commands;
  // Checked before the key's value, so that a leaked key learns nothing.
  if (web && a.key_in_url && a.need != Need::read) return Verdict::key_in_url;
  if (a.key == Claim::wrong) return Verdict::key_out_of_date;
  if (a.need == Need::download && a.token == Claim::wrong) return Verdict::link_out_of_date;
  if (a.need == Need::read) return Verdict::admit;
  switch (sender_for(a)) {
    case Sender::own: return Verdict::admit;
    case Sender::foreign: return Verdict::foreign_sender;
    case Sender::unshown: break;
  }
  // Run by hand: no browser, nothing to show.
  if (!web) return Verdict::admit;
  return is_navigation(a.signs) ? Verdict::navigation : Verdict::no_sign;
}
