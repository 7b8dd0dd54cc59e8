# SQLite compiled into request from the amalgamation in SQLITE_AMALGAMATION,
# for a CGI program: one process per HTTP request, one thread, one
# connection, SQL text that comes from the network. Each option with why.
add_library(sqlite3_cgi STATIC ${SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(sqlite3_cgi SYSTEM PUBLIC ${SQLITE_AMALGAMATION})
target_compile_definitions(sqlite3_cgi PRIVATE
  # One thread per process: no mutexes at all, and no threads library.
  SQLITE_THREADSAFE=0
  # The SQL command runs whatever statement a client sends: it must not be
  # able to load code (load_extension()); also drops the dl library.
  SQLITE_OMIT_LOAD_EXTENSION
  # Each process opens one connection: there is no cache to share.
  SQLITE_OMIT_SHARED_CACHE
  # Interfaces kept only for old programs; request calls none of them.
  SQLITE_OMIT_DEPRECATED
  # Column declared types are never asked for.
  SQLITE_OMIT_DECLTYPE
  # The JSON functions came long after the engine the front end's
  # statements were written for; without them the program stays in budget.
  SQLITE_OMIT_JSON
  # Scratch space of the parser and the sorter from the stack, not the heap:
  # fewer allocations in a process that lives for one request.
  SQLITE_USE_ALLOCA
  # Kept as they are, on purpose:
  # - the progress callback (no SQLITE_OMIT_PROGRESS_CALLBACK): it is how a
  #   statement of the SQL command ends at its deadline; the check it costs
  #   in the engine's loop is one counter.
  # - SQLITE_DEFAULT_MEMSTATUS stays 1: the soft heap limit that keeps the
  #   page cache small (main.cpp) needs the engine's memory counters.
  # - SQLITE_MAX_EXPR_DEPTH keeps its limit: a statement from a client must
  #   not overflow the stack by nesting.
  # - SQLITE_DQS and LIKE on blobs keep their meaning: statements the front
  #   end sends may rely on them.
  # - compile-option diagnostics stay: the recording list asks whether LIKE
  #   is case sensitive.
)
# Warnings of the engine's own code are not ours to fix. No unwind tables:
# nothing unwinds through the engine (request throws no exceptions; a
# failed allocation in a callback ends the process either way), and they
# would be a tenth of the program.
target_compile_options(sqlite3_cgi PRIVATE -w -fno-asynchronous-unwind-tables)
target_link_libraries(sqlite3_cgi PUBLIC m)
