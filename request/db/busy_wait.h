// Waiting for a lock another program holds: the receiver's main
// application holds its write locks for moments only, so a statement that
// meets one waits in short steps instead of failing at once.
#pragma once

// From here to busy_wait_end, a statement that meets a lock another
// program holds waits for it in short steps, up to limits.busy_wait_ms in
// all, then fails as the engine does ("database is locked"). run_sql,
// pragma_value and read_table under Busy::wait or Busy::retry
// (statement.h) wait so on their own (and end the wait when they return);
// other statements report a locked database at once unless they run inside
// these two calls.
void busy_wait_begin();
void busy_wait_end();

// After a busy result that the wait did not see out (the engine gives up at
// once where waiting could deadlock, and when the wait has given up): one
// more step of the wait, and true while the statement may be run again;
// false once the wait is over, `rc` then SQLITE_INTERRUPT when the
// statement's deadline has passed.
bool busy_again(int &rc);
