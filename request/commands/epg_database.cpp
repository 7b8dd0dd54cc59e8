// The EPG database for the commands that read it: the web server names it
// in PATH_DBEPG_DAT; the command text that names epginfo and CURRVIEW's
// event lookup need it attached.
#include <sqlite3.h>

#include <cstdlib>

#include "commands.h"
#include "db/epg_attach.h"
#include "error_texts.h"
#include "exit/exit.h"

void require_epg_database() {
  const char *path = getenv("PATH_DBEPG_DAT");
  if (!path) fail_request(error_text::EPG_PATH_NOT_SET);
  if (const int rc = attach_epg_database(path); rc != SQLITE_OK) fail_query(rc);
}
