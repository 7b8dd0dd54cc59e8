// PAGEKEY and KEY: the receiver's page key (page_key.h), which only the
// receiver's own pages can read and which they send back with every
// command that writes or acts.
#include <cstdlib>
#include <string>

#include "answer/element.h"
#include "error_texts.h"
#include "request.h"
#include "commands.h"
#include "page_key.h"

// Only reads: an answer no other origin may read (nothing here grants
// CORS, and nosniff keeps it from loading as a script). The file is made
// beside the channel database on first need.
void pagekey_command(const char *) {
  const char *db_path = getenv("PATH_DB_DAT");
  std::string hex, error;
  if (!db_path || load_page_key(page_key_path(db_path), true, hex, error) != KeyLoad::read)
    fail_requestf("%s", db_path ? error.c_str() : error_text::PATH_DB_DAT_NOT_SET);
  begin_element("pagekey");
  field_text("key", hex.c_str());
  end_element();
}

// The refusal compared the key before any command ran; here it is done.
void key_command(const char *) {}
