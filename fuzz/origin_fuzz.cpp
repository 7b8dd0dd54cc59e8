// The same-origin rule and the Host rule over any header values: the
// input's lines are, in order, Sec-Fetch-Site, Origin, Referer,
// X-Requested-With, Host, HTTPS, REQUEST_SCHEME and RECEIVER_WEB_HOSTS.
// Neither verdict depends on case; a sign of another origin is never
// outweighed by the signs a script or the page key add, and those signs
// alone make a request own; a name the setting lists always passes, and
// the setting only ever adds names.
#include <string>
#include <string_view>

#include "check.h"
#include "origin.h"

namespace {

struct Input {
  RequestSigns signs;
  std::string_view allowed;
};

Input split(std::string_view in) {
  std::string_view f[8];
  for (auto &field : f) {
    size_t nl = in.find('\n');
    field = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  return {{f[0], f[1], f[2], f[3], f[4], f[5], f[6]}, f[7]};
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
  const std::string_view name = host_name(signs.host);
  if (!name.empty()) FUZZ_CHECK(host_allowed(signs.host, name));
  return 0;
}
