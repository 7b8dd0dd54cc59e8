// The error exit: the end of the response, the connection closed, the
// process's status.
#include "exit/exit.h"

#include <cstdarg>
#include <cstdlib>

#include "answer/output.h"
#include "answer/response.h"
#include "exit/connection.h"
#include "system/alarms.h"

namespace {

bool ending = false;  // end_request has begun: the client's leaving changes only the status

}  // namespace

void end_request(int status, const char *error) {
  block_alarm();
  ending = true;
  if (error) response_error(error);
  out_flush();
  // A client that left got no complete answer.
  if (out_gone()) status = 1;
  sqlite3_close(db);
  exit(status);
}

void end_for_gone_reader() {
  if (ending) return;
  ending = true;
  block_alarm();
  // Finalized, the statements let the close roll back an open transaction
  // now, so that its locks go at once, not when the next opener finds the
  // journal. Never called from inside the engine.
  if (db) {
    while (sqlite3_stmt *st = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  exit(1);
}

void fail_request(const char *msg) { end_request(1, msg ? msg : ""); }

void fail_requestf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const char *msg = sqlite3_vmprintf(fmt, ap);
  va_end(ap);
  fail_request(msg ? msg : "out of memory");
}

void out_of_memory() {
  static bool failing = false;
  if (failing) out_fail_without_memory();
  failing = true;
  fail_request("out of memory");
}
