// The same-origin rule over any header values: the input's lines are, in
// order, Sec-Fetch-Site, Origin, Referer, X-Requested-With, Cookie, Host,
// HTTPS and REQUEST_SCHEME. The verdict does not depend on case; a sign of
// another origin is never outweighed by the signs a script or the
// receiver's own page adds; and those signs alone make a request own.
#include <string>
#include <string_view>

#include "check.h"
#include "origin.h"

namespace {

RequestSigns split(std::string_view in) {
  std::string_view f[8];
  for (auto &field : f) {
    size_t nl = in.find('\n');
    field = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const std::string_view in(reinterpret_cast<const char *>(data), size);
  const RequestSigns signs = split(in);
  const Sender verdict = classify_sender(signs);

  std::string upper(in);
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  FUZZ_CHECK(classify_sender(split(upper)) == verdict);

  RequestSigns scripted = signs;
  scripted.requested_with = "XMLHttpRequest";
  RequestSigns with_cookie = signs;
  with_cookie.cookie = "receiver_page=1";
  for (const RequestSigns &more : {scripted, with_cookie})
    FUZZ_CHECK(classify_sender(more) ==
               (verdict == Sender::foreign ? Sender::foreign : Sender::own));
  return 0;
}
