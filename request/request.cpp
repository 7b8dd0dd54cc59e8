// Process-wide state of `request`: the connection and the error exit.
#include "request.h"

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "output.h"
#include "response.h"

sqlite3 *db = nullptr;

void block_alarm() {
  sigset_t alrm = alarm_set();
  sigprocmask(SIG_BLOCK, &alrm, nullptr);
}

void fail_request(const char *msg) {
  block_alarm();
  response_error(msg);
  out_flush();
  sqlite3_close(db);
  exit(1);
}

void fail_requestf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const char *msg = sqlite3_vmprintf(fmt, ap);
  va_end(ap);
  fail_request(msg ? msg : "out of memory");
}

void out_of_memory() {
  static bool failing = false;
  if (failing) {
    block_alarm();
    out_flush();
    static const char msg[] = "ERROR: out of memory\n\n";
    (void)!write(STDOUT_FILENO, msg, sizeof msg - 1);
    _exit(1);
  }
  failing = true;
  fail_request("out of memory");
}
