// Test harness: runs the built `request` binary with a chosen environment
// and captures its exact output, plus small helpers for test databases.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error (must stay empty)
  int status = -1;  // exit status, or 128 + signal number
  double seconds = 0;
  long peak_rss_kb = 0;  // the process's (or its wrapper's) largest resident set
};

using Env = std::map<std::string, std::string>;

// Runs `request` with `args` (after argv[0]) and exactly `env` (PATH is
// added from the test's own environment unless `env` sets it). Under
// TEST_EXEC_WRAPPER, the test variant with its deadlines ten times longer
// where the tree builds it.
RunResult run_request(const std::vector<std::string> &args, const Env &env);

// The same with the program at `bin` (a test variant of `request`).
RunResult run_program(const std::string &bin, const std::vector<std::string> &args,
                      const Env &env);

// Runs the program at `bin` with the command text `query` (QUERY_STRING),
// its standard output a pipe whose reading end `client` gets: the client
// reads what it likes, and closes the end when it leaves, returning true
// (else the end is closed once the program has ended). Standard error is
// collected; `out` holds nothing. A program still running `patience`
// seconds after the client returned is killed, and its status is then -1.
RunResult run_with_client(const std::string &bin, const std::string &query, const Env &env,
                          const std::function<bool(int fd)> &client, double patience);

// The same with the command text in QUERY_STRING and no arguments.
RunResult run_query(const std::string &query, Env env);

// Runs `request` as a web server runs it for a POST: `body` on its
// standard input, REQUEST_METHOD POST and its CONTENT_LENGTH (unless `env`
// sets one), no QUERY_STRING unless `env` sets one.
RunResult run_post(const std::string &body, Env env);

// The two header lines that begin every answer (a bare error text's too).
extern const std::string SECURITY_HEADERS;

// The exact bytes of a response up to and including "<tree>".
extern const std::string HEAD;

// A fresh directory removed with everything in it at destruction.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// Executes `sql` on the database file at `path` (created when missing);
// aborts the test on error.
void exec_sql(const std::string &path, const std::string &sql);

// The first column of the first row of `sql` on `path`, as text.
std::optional<std::string> query_one(const std::string &path, const std::string &sql);

// True when `xml` parses as a well-formed document (xmllint).
bool well_formed_xml(const std::string &xml);

// The body of a response: everything after the header's empty line.
std::string body_of(const std::string &response);
