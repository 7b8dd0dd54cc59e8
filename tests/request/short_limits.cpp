// The limits of the test variant of `request` (request_short_limits): each
// run-time limit of request_limits.h from its variable in the environment when
// that is set, so that a test of a deadline or a bound takes moments. Only
// this variant links this file; the released program has no such
// variables.
#include <cstdlib>

#include "request_limits.h"

namespace {

void take(const char *var, long long &limit) {
  const char *v = getenv(var);
  if (v && *v) limit = atoll(v);
}

// Before main: the program reads its limits from its first line on.
struct Shorten {
  Shorten() {
    take("TEST_STATEMENT_MS", limits.statement_ms);
    take("TEST_BACKSTOP_MS", limits.backstop_ms);
    take("TEST_REQUEST_MS", limits.request_ms);
    take("TEST_TEMP_BYTES", limits.temp_bytes);
    take("TEST_GROWTH_BYTES", limits.growth_bytes);
    take("TEST_BUSY_WAIT_MS", limits.busy_wait_ms);
    take("TEST_READER_CHECK_MS", limits.reader_check_ms);
    take("TEST_WATCHDOG_MS", limits.watchdog_ms);
    take("TEST_CHECKON_MS", limits.checkon_ms);
    take("TEST_POWER_MS", limits.power_ms);
    take("TEST_LINGER_MS", limits.linger_ms);
    take("TEST_REAP_MS", limits.reap_ms);
  }
} shorten;

}  // namespace
