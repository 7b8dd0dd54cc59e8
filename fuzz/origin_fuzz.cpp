// The same-origin rule, the Host rule and the admission rule over any
// header values: the input's lines are, in order, Sec-Fetch-Site, Origin,
// Referer, X-Requested-With, Host, HTTPS, REQUEST_SCHEME,
// RECEIVER_WEB_HOSTS, Sec-Fetch-Mode, Upgrade-Insecure-Requests and Accept.
// Neither verdict depends on case; a sign of another origin is never
// outweighed by the signs a script or the page key add, and those signs
// alone make a request own; a name the setting lists always passes, and
// the setting only ever adds names. A key in a URL never acts, a key adds
// nothing to a navigation, and reads never ask who sent them.
#include <string>
#include <string_view>

#include "admission.h"
#include "check.h"
#include "origin.h"

namespace {

struct Input {
  RequestSigns signs;
  std::string_view allowed;
};

Input split(std::string_view in) {
  std::string_view f[11];
  for (auto &field : f) {
    size_t nl = in.find('\n');
    field = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  return {{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[8], f[9], f[10]}, f[7]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const std::string_view in(reinterpret_cast<const char *>(data), size);
  const Input input = split(in);
  const RequestSigns &signs = input.signs;
  const Sender verdict = classify_sender(signs);
  const bool host_passes = host_allowed(signs.host, input.allowed);

  std::string upper(in);
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const Input shouted = split(upper);
  FUZZ_CHECK(classify_sender(shouted.signs) == verdict);
  FUZZ_CHECK(host_allowed(shouted.signs.host, shouted.allowed) == host_passes);

  RequestSigns scripted = signs;
  scripted.requested_with = "XMLHttpRequest";
  RequestSigns keyed = signs;
  keyed.key = true;
  for (const RequestSigns &more : {scripted, keyed})
    FUZZ_CHECK(classify_sender(more) ==
               (verdict == Sender::foreign ? Sender::foreign : Sender::own));

  if (host_allowed(signs.host, "")) FUZZ_CHECK(host_passes);

  Admission a;
  a.signs = signs;
  a.method = "POST";
  a.methods = "GET HEAD POST";
  a.allowed_hosts = input.allowed;
  const Verdict read = admit(a);
  FUZZ_CHECK(read == (host_passes ? Verdict::admit : Verdict::foreign_host));
  a.need = Need::act;
  const Verdict bare = admit(a);
  a.key = Claim::valid;
  const Verdict keyed_act = admit(a);
  if (is_navigation(signs)) FUZZ_CHECK(keyed_act == bare);
  a.key_in_url = true;
  FUZZ_CHECK(admit(a) != Verdict::admit);
  a.key_in_url = false;
  a.key = Claim::none;
  a.need = Need::download;
  a.token = Claim::valid;
  const Verdict token = admit(a);
  FUZZ_CHECK(token == Verdict::admit || token == Verdict::foreign_host ||
             token == Verdict::foreign_sender);
  const std::string_view name = host_name(signs.host);
  if (!name.empty()) FUZZ_CHECK(host_allowed(signs.host, name));
  return 0;
}
