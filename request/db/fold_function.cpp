// The folded search as an SQL function on the request's connection. The
// needle is made ready once per statement (the engine keeps it beside the
// constant argument) in memory from the engine's allocator, so that the
// heap limit bounds it and a failure is the engine's "out of memory". The
// function is deterministic and innocuous: it reads only its arguments,
// and so may stand in a view or an index the caller makes.
#include "db/fold_function.h"

#include <sqlite3.h>

#include <new>

#include "base/folded_search.h"
#include "exit/connection.h"
#include "request_limits.h"

namespace {

// The needle's ready form, in one block with the space its tables live in
// (right after it).
struct ReadyNeedle {
  FoldedNeedle needle;
};

// The ready needle of argument 1: the one the engine keeps for the
// statement, or one made now (`made` set), which the caller hands to the
// engine after its last use. Gives nullptr after reporting the error to `ctx`.
ReadyNeedle *ready_needle(sqlite3_context *ctx, sqlite3_value *arg, bool &made) {
  made = false;
  if (void *kept = sqlite3_get_auxdata(ctx, 1)) return static_cast<ReadyNeedle *>(kept);
  const char *text = reinterpret_cast<const char *>(sqlite3_value_text(arg));
  const int bytes = sqlite3_value_bytes(arg);
  if (!text) {
    sqlite3_result_error_nomem(ctx);
    return nullptr;
  }
  // A needle is as long as a LIKE pattern may be: its tables take eight
  // bytes a byte.
  if (bytes > LIKE_PATTERN_BYTES) {
    sqlite3_result_error(ctx, "folded_contains: the text to find is too long", -1);
    return nullptr;
  }
  const sqlite3_uint64 size =
      sizeof(ReadyNeedle) + folded_needle_space(static_cast<size_t>(bytes)) * sizeof(uint32_t);
  void *block = sqlite3_malloc64(size);
  if (!block) {
    sqlite3_result_error_nomem(ctx);
    return nullptr;
  }
  ReadyNeedle *ready = new (block) ReadyNeedle;
  fold_needle(std::string_view(text, static_cast<size_t>(bytes)),
              reinterpret_cast<uint32_t *>(ready + 1), ready->needle);
  made = true;
  return ready;
}

void folded_contains(sqlite3_context *ctx, int, sqlite3_value **argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return;  // NULL, as LIKE gives
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  bool made;
  ReadyNeedle *ready = ready_needle(ctx, argv[1], made);
  if (!ready) return;
  const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  if (text) {
    const int bytes = sqlite3_value_bytes(argv[0]);
    sqlite3_result_int(ctx, folded_holds(std::string_view(text, static_cast<size_t>(bytes)),
                                         ready->needle));
  } else {
    sqlite3_result_error_nomem(ctx);
  }
  // Kept for the statement's next rows; the engine may free it at once
  // (a needle that is not a constant), so it is not touched after this.
  if (made) sqlite3_set_auxdata(ctx, 1, ready, sqlite3_free);
}

}  // namespace

void register_fold_function() {
  // Only memory can make this fail; a statement that calls the function
  // then fails with the engine's "no such function", which says enough.
  sqlite3_create_function(db, "folded_contains", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          folded_contains, nullptr, nullptr);
}
