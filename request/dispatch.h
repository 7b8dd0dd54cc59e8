// The command language of `request`: splitting the command text into
// commands, the keyword table and the command loop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One command found in the command text.
struct Command {
  std::string_view rest;  // from the command's first byte to the end of the text
  std::string_view arg;   // the text between its first ':' and its ';'
  size_t next;            // where the next command begins (if !last)
  bool last;              // nothing after this command is carried out
};

// Finds the command at `pos`: blanks (0x20) are skipped, then the argument
// runs from the first ':' to the next ';'. A command with no ':' before its
// ';' has an empty argument; with no ':' anywhere after `pos` it is the last.
// Returns false when only blanks remain.
bool next_command(std::string_view text, size_t pos, Command &cmd);

// Decodes each %XX (two hex digits) into its byte; '+' and a '%' without two
// hex digits behind it stay as they are.
std::string percent_decode(std::string_view text);

// What a command may do beyond reading, one bit each; the keyword table
// marks every command with them (0: it only reads), and the front door
// (front_door.h) decides by them who may run the text.
enum CommandFlag : unsigned {
  CMD_WRITES = 1u << 0,  // may change the databases (SQL)
  CMD_ACTS = 1u << 1,    // acts on the receiver itself (POWER, a new page key)
};

using handler_fn = void (*)(const char *arg);

struct Keyword {
  const char *name;
  handler_fn handler;
  unsigned flags;  // CommandFlag bits: what the command may do beyond reading
};

// The first keyword of the table that the command begins with, compared
// without regard to case; null when none does.
const Keyword *match_keyword(std::string_view command);

// The flags of every command in `text` whose keyword the table knows,
// or'ed; 0 when all of them only read. A command with an unknown keyword
// is passed over, not taken as the end: the refusal asks what the text
// holds, not how far the loop would get.
unsigned command_flags(std::string_view text);

// The arguments of the KEY commands of `text`, in order (the same split as
// command_flags): what the refusal compares with the page key.
std::vector<std::string_view> key_arguments(std::string_view text);

// Runs every command of the text in order; does not return on failure.
void run_commands(std::string_view text);
