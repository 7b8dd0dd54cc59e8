// Command splitting and dispatch.
#include "dispatch.h"

#include <strings.h>

#include <cstring>

#include "base/hex.h"
#include "commands/commands.h"
#include "error_texts.h"
#include "exit/exit.h"

namespace {

// Tried in this order; the first keyword that the command begins with wins.
// The flags say what the refusal must know of a command: a page of another
// web site may not make the owner's browser send one that writes or acts.
constexpr Keyword KEYWORDS[] = {
    {"SQL", sql_command, CMD_WRITES},
    {"LISTREC", listrec_command, 0},
    {"DISKSTAT", diskstat_command, 0},
    {"CHANTREE", chantree_command, 0},
    {"CURRVIEW", currview_command, 0},
    {"TIMEINFO", timeinfo_command, 0},
    {"CHECKON", checkon_command, 0},
    {"POWER", power_command, CMD_ACTS},
    // The page key: PAGEKEY answers it (to the receiver's own pages only,
    // since no other origin may read an answer), KEY carries it back; the
    // front door checks KEY before anything runs. NEWKEY makes the links
    // and keys handed out so far useless, so it acts. LINKS answers the
    // download links' tokens, as secret as the key.
    {"PAGEKEY", pagekey_command, 0},
    {"NEWKEY", newkey_command, CMD_ACTS},
    {"KEY", key_command, 0},
    {"LINKS", links_command, 0},
};

}  // namespace

bool next_command(std::string_view text, size_t pos, Command &cmd) {
  while (pos < text.size() && text[pos] == ' ') pos++;
  if (pos >= text.size()) return false;
  cmd.rest = text.substr(pos);
  size_t colon = text.find(':', pos);
  size_t semi = text.find(';', pos);
  if (colon == std::string_view::npos) {
    // No ':' anywhere behind: an empty argument, and nothing after it runs.
    cmd.arg = {};
    cmd.last = true;
    cmd.next = text.size();
  } else if (semi != std::string_view::npos && semi < colon) {
    // The ':' belongs to a later command; never reach across the ';'.
    cmd.arg = {};
    cmd.last = false;
    cmd.next = semi + 1;
  } else if (semi == std::string_view::npos) {
    cmd.arg = text.substr(colon + 1);
    cmd.last = true;
    cmd.next = text.size();
  } else {
    cmd.arg = text.substr(colon + 1, semi - colon - 1);
    cmd.last = false;
    cmd.next = semi + 1;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

const Keyword *match_keyword(std::string_view command) {
  for (const Keyword &k : KEYWORDS) {
    size_t n = strlen(k.name);
    if (command.size() >= n && strncasecmp(command.data(), k.name, n) == 0) return &k;
  }
  return nullptr;
}

unsigned command_flags(std::string_view text) {
  unsigned flags = 0;
  Command cmd;
  size_t pos = 0;
  while (next_command(text, pos, cmd)) {
    if (const Keyword *k = match_keyword(cmd.rest)) flags |= k->flags;
    if (cmd.last) break;
    pos = cmd.next;
  }
  return flags;
}

std::vector<std::string_view> key_arguments(std::string_view text) {
  std::vector<std::string_view> keys;
  Command cmd;
  size_t pos = 0;
  while (next_command(text, pos, cmd)) {
    const Keyword *k = match_keyword(cmd.rest);
    if (k && k->handler == key_command) keys.push_back(cmd.arg);
    if (cmd.last) break;
    pos = cmd.next;
  }
  return keys;
}

void run_commands(std::string_view text) {
  // The argument buffer: reused by every command, grown to hold any argument
  // whole (a cut SQL statement could run as a different, shorter one).
  std::string arg;
  Command cmd;
  size_t pos = 0;
  while (next_command(text, pos, cmd)) {
    arg.assign(cmd.arg);
    const Keyword *k = match_keyword(cmd.rest);
    if (!k) {
      std::string rest(cmd.rest);
      fail_requestf(error_text::UNSUPPORTED_COMMAND, rest.c_str());
    }
    k->handler(arg.c_str());
    if (cmd.last) break;
    pos = cmd.next;
  }
}
