// Process-wide state of `request`: the connection and the error exit.
#include "request.h"

#include <cstdarg>
#include <cstdlib>

#include "output.h"
#include "response.h"

sqlite3 *db = nullptr;

void end_request(int status, const char *error) {
  // The alarms are held back first, so neither handler can write its own closer between the error
  // text, the flush and the exit.
  block_alarm();
  if (error) response_error(error);
  out_flush();
  sqlite3_close(db);
  exit(status);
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
  // A second entry means the failure's own text found no memory either, so what is committed goes
  // out with the bare error text instead.
  if (failing) out_fail_without_memory();
  failing = true;
  fail_request("out of memory");
}
