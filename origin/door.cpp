// The front door's environment (see door.h).
#include "door.h"

#include <cstdlib>

#include "door_texts.h"
#include "link_token.h"
#include "page_key.h"

namespace {

// An unset variable and one set empty both give an empty view, so callers cannot tell the two
// apart.
std::string_view env(const char *name) {
  const char *v = getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

Admission admission_from_environment() {
  Admission a;
  // The signs' key flag is left at its default of false here; the caller sets it after checking a
  // key or token.
  a.signs = signs_from_environment();
  a.method = env("REQUEST_METHOD");
  a.allowed_hosts = env("RECEIVER_WEB_HOSTS");
  return a;
}

std::string_view data_path() { return env("PATH_DB_DAT"); }

bool door_page_key(MissingKey missing, std::string &hex, Refusal &fail) {
  const std::string_view db = data_path();
  if (db.empty()) {
    fail = server_failure(door_text::PATH_DB_DAT_NOT_SET);
    return false;
  }
  std::string error;
  switch (load_page_key(page_key_path(db), missing, hex, error)) {
    case KeyLoad::read: return true;
    // Only MissingKey::leave can end here: `hex` is cleared, so an empty `hex` means no key file,
    // which both claim functions then treat as wrong.
    case KeyLoad::missing: hex.clear(); return true;
    case KeyLoad::failed: break;
  }
  fail = server_failure(error);
  return false;
}

Claim key_claim(const std::vector<std::string_view> &keys, std::string_view hex) {
  if (keys.empty()) return Claim::none;
  // Without a key file no key can be right: keys {k} against "" give Claim::wrong.
  bool valid = !hex.empty();
  // Every key is compared, so that the time taken says nothing.
  for (std::string_view key : keys) valid = page_key_equal(key, hex) && valid;
  return valid ? Claim::valid : Claim::wrong;
}

Claim token_claim(std::string_view token, std::string_view hex, bool audio,
                  std::string_view name) {
  if (hex.empty()) return Claim::wrong;
  return page_key_equal(token, link_token(hex, audio, name)) ? Claim::valid : Claim::wrong;
}

bool door_take_place(Pool pool, Refusal &refusal) {
  // Run by hand, with no REQUEST_METHOD, the program takes no place and always passes.
  if (env("REQUEST_METHOD").empty()) return true;
  // Place::unbounded passes too, so only Place::busy refuses.
  if (take_place(data_path(), pool) != Place::busy) return true;
  refusal = busy_refusal();
  return false;
}
