// PAGEKEY, KEY, NEWKEY and LINKS: the receiver's page key (page_key.h),
// which only the receiver's own pages can read and which they send back
// with every command that writes or acts, and the tokens of the download
// links made under it (link_token.h).
#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "answer/element.h"
#include "commands.h"
#include "error_texts.h"
#include "link_token.h"
#include "page_key.h"
#include "exit/exit.h"

namespace {

// The page key into `hex`, made on first need beside the channel database.
void read_key(std::string &hex) {
  const char *db_path = getenv("PATH_DB_DAT");
  std::string error;
  if (!db_path || load_page_key(page_key_path(db_path), MissingKey::make, hex, error) != KeyLoad::read)
    fail_requestf("%s", db_path ? error.c_str() : error_text::PATH_DB_DAT_NOT_SET);
}

void key_element(const std::string &hex) {
  begin_element("pagekey");
  field_text("key", hex.c_str());
  end_element();
}

}  // namespace

// Only reads: an answer no other origin may read (nothing here grants
// CORS, and nosniff keeps it from loading as a script).
void pagekey_command(const char *) {
  std::string hex;
  read_key(hex);
  key_element(hex);
}

// The front door compared the key before any command ran; here it is done.
void key_command(const char *) {}

// The owner's "forget every link": a new key, answered like PAGEKEY's.
// Every link and every open page's key is out of date from now on.
void newkey_command(const char *) {
  const char *db_path = getenv("PATH_DB_DAT");
  if (!db_path) fail_request(error_text::PATH_DB_DAT_NOT_SET);
  std::string hex, error;
  if (renew_page_key(page_key_path(db_path), hex, error) != KeyLoad::read)
    fail_requestf("%s", error.c_str());
  key_element(hex);
}

// One "link" element per entry of the video (or, when the argument holds
// "audio", the audio) directory, in the directory's order: its "name" and
// the "token" that opens it (recording?NAME&token=TOKEN). Reads like
// PAGEKEY: only the receiver's own pages can read the answer. A name this
// answer's format would not carry byte for byte gets no link: a link made
// from the changed name would open another recording, or none.
void links_command(const char *arg) {
  const bool audio = strcasestr(arg, "audio") != nullptr;
  const char *dir_path = getenv(audio ? "PATH_AUDIO" : "PATH_VIDEO");
  if (!dir_path) fail_requestf("%s not set", audio ? "PATH_AUDIO" : "PATH_VIDEO");
  std::string hex;
  read_key(hex);
  DIR *dir = opendir(dir_path);
  if (!dir) fail_requestf("opening of directory (%s) failed: %s", dir_path, strerror(errno));
  while (const dirent *entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with('.') || !field_carries_whole(name)) continue;
    const std::string token = link_token(hex, audio, name);
    begin_element("link");
    field_text("name", entry->d_name);
    field_text("token", token.c_str());
    end_element();
  }
  closedir(dir);
}
