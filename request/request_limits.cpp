// The run-time limits of one request: the constants of request_limits.h.
#include "request_limits.h"

Limits limits = {STATEMENT_SECONDS * 1000LL, REQUEST_SECONDS * 1000LL, TEMP_STORAGE_BYTES,
                 DATABASE_GROWTH_BYTES, BUSY_WAIT_MS, BUSY_STEP_US, PROGRESS_STEPS,
                 READER_CHECK_MS};
