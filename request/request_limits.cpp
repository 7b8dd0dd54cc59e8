// The run-time limits of one request: the constants of request_limits.h.
#include "request_limits.h"

// The seconds constants are unsigned, and multiplying them by 1000LL does the arithmetic in long
// long, so REQUEST_SECONDS of 60 gives a request_ms of 60000. C++ designated initializers must
// follow Limits' declaration order.
Limits limits = {
    .statement_ms = STATEMENT_SECONDS * 1000LL,
    .backstop_ms = STATEMENT_BACKSTOP_MS,
    .request_ms = REQUEST_SECONDS * 1000LL,
    .temp_bytes = TEMP_STORAGE_BYTES,
    .growth_bytes = DATABASE_GROWTH_BYTES,
    .busy_wait_ms = BUSY_WAIT_MS,
    .busy_step_us = BUSY_STEP_US,
    .progress_steps = PROGRESS_STEPS,
    .reader_check_ms = READER_CHECK_MS,
    .watchdog_ms = WATCHDOG_SECONDS * 1000LL,
    .checkon_ms = CHECKON_SECONDS * 1000LL,
    .power_ms = POWER_SECONDS * 1000LL,
    .linger_ms = PROGRAM_LINGER_MS,
    .reap_ms = PROGRAM_REAP_MS,
};
