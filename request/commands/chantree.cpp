// CHANTREE: the channel tree of the web front end.
//
// The front end's tree control loads one level at a time: every node that
// can be opened carries a src link back to this command with a sub-keyword
// and, for most, a parameter; channels are leaves whose action switches the
// receiver to them. Each sub-keyword is one row of SUBKEYWORDS below (its
// statements, the kind of node it prints per row, the icon rule), and one
// routine walks the row. Tables and columns read: receiver_db.h.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>

#include "answer/element.h"
#include "answer/element_xml.h"
#include "exit/exit.h"
#include "db/statement.h"
#include "error_texts.h"
#include "commands.h"
#include "receiver_db.h"

namespace {

enum class Param {
  none,    // the statements are run as written
  key,     // a FAVGRP_ID, sdt_id or sat_id, compared as a bare SQL value
  letter,  // the beginning of a name: the LIKE pattern, bound
};

enum class Node { tv_letters, radio_letters, channel, favgroup, provider, satellite };

// How a channel row gets its icon: by the kind of its statement, or (in the
// lists that mix TV and radio) by the row's own media_mode.
enum class Icon { none, tv, radio, by_media_mode };

struct Query {
  const char *sql;  // null: no further statement
  Icon icon;
};

struct SubKeyword {
  const char *keyword;
  Param param;
  Node node;
  Query queries[2];  // run in turn
};

// A sub-keyword selects the row whose keyword it begins with (with case);
// no keyword is the beginning of another. Key statements take the parameter
// into their text through %s after it has passed plain_key(): it is
// compared as an SQL token, and a name there is a column, which the engine
// reports missing (a bound value would be compared as a text instead).
// Letter statements take the letter and '%' bound as their pattern.
constexpr SubKeyword SUBKEYWORDS[] = {
    {"SALLTV", Param::none, Node::tv_letters, {}},
    {"SALLRADIO", Param::none, Node::radio_letters, {}},
    {"INFAV",
     Param::none,
     Node::channel,
     {{"SELECT distinct f.name, c.ch_order, c.cas_type FROM channelinfo c, favlistinfo f "
       "WHERE f.view_flg=1 AND c.ch_id=f.ch_id AND media_mode = 0 ORDER BY f.name ASC",
       Icon::tv},
      {"SELECT distinct f.name, c.ch_order, c.cas_type FROM channelinfo c, favlistinfo f "
       "WHERE f.view_flg=1 AND c.ch_id=f.ch_id AND media_mode = 1 ORDER BY f.name ASC",
       Icon::radio}}},
    {"FAVLISTS",
     Param::none,
     Node::favgroup,
     {{"SELECT Name, FAVGRP_ID FROM FAVGRPInfo ORDER BY FAVGRP_Seq", Icon::none}}},
    {"LISTFAV",
     Param::key,
     Node::channel,
     {{"SELECT f.name, c.ch_order, c.cas_type, c.media_mode FROM channelinfo c, favlistinfo f "
       "WHERE f.view_flg=1 AND f.favgrp_id=%s AND c.ch_id=f.ch_id ORDER BY f.favlist_seq ASC",
       Icon::by_media_mode}}},
    {"PROVIDERS",
     Param::none,
     Node::provider,
     {{"SELECT lower(provider_name), sdt_id FROM sdtinfo ORDER BY lower(provider_name)",
       Icon::none}}},
    {"LISTPROV",
     Param::key,
     Node::channel,
     {{"SELECT name, ch_order, cas_type, media_mode FROM channelinfo WHERE sdt_id = %s "
       "ORDER BY name ASC",
       Icon::by_media_mode}}},
    {"SATELLITES",
     Param::none,
     Node::satellite,
     {{"SELECT distinct b.name, b.sat_id FROM ChannelInfo a, SATInfo b WHERE a.SAT_ID = b.SAT_ID",
       Icon::none}}},
    {"LISTSATTV",
     Param::key,
     Node::channel,
     {{"SELECT name, ch_order, cas_type FROM channelinfo WHERE sat_id = %s AND media_mode = 0 "
       "ORDER BY name ASC",
       Icon::tv}}},
    {"LISTSATRADIO",
     Param::key,
     Node::channel,
     {{"SELECT name, ch_order, cas_type FROM channelinfo WHERE sat_id = %s AND media_mode = 1 "
       "ORDER BY name ASC",
       Icon::radio}}},
    {"ALLTVCHAN",
     Param::letter,
     Node::channel,
     {{"SELECT name, ch_order, cas_type FROM channelinfo WHERE name LIKE ? AND media_mode = 0 "
       "ORDER BY name ASC",
       Icon::tv}}},
    {"ALLRADIOCHAN",
     Param::letter,
     Node::channel,
     {{"SELECT name, ch_order, cas_type FROM channelinfo WHERE name LIKE ? AND media_mode = 1 "
       "ORDER BY name ASC",
       Icon::radio}}},
};

// The fixed nodes: the root menu and the two children of every satellite.
struct FixedNode {
  Literal text;
  Literal src;  // a satellite's children: followed by "%20" and the sat_id
  Literal icon, open_icon;  // both empty or both set
};

constexpr FixedNode ROOT_MENU[] = {
    {"All favourites", "/cgi-bin/request?CHANTREE:INFAV", "", ""},
    {"Favourite Lists", "/cgi-bin/request?CHANTREE:FAVLISTS", "", ""},
    {"Providers", "/cgi-bin/request?CHANTREE:PROVIDERS", "", ""},
    {"Satellites", "/cgi-bin/request?CHANTREE:SATELLITES", "", ""},
    {"All TV Channels", "/cgi-bin/request?CHANTREE:SALLTV", "img/all_tv.gif",
     "img/all_tv_open.gif"},
    {"All Radio Channels", "/cgi-bin/request?CHANTREE:SALLRADIO", "img/all_radio.gif",
     "img/all_radio_open.gif"},
};

constexpr FixedNode SATELLITE_CHILDREN[] = {
    {"All TV Channels", "/cgi-bin/request?CHANTREE:LISTSATTV", "img/all_tv.gif",
     "img/all_tv_open.gif"},
    {"All Radio Channels", "/cgi-bin/request?CHANTREE:LISTSATRADIO", "img/all_radio.gif",
     "img/all_radio_open.gif"},
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next word of `text` from `pos` on (white space before it skipped);
// empty when none is left. Words are taken whole, however long.
std::string_view next_word(std::string_view text, size_t &pos) {
  while (pos < text.size() && is_space(text[pos])) pos++;
  size_t start = pos;
  while (pos < text.size() && !is_space(text[pos])) pos++;
  return text.substr(start, pos - start);
}

// A key parameter goes into its statement as written only when it is a
// plain decimal number (an optional '-' and digits) or a bare name (letters,
// digits and '_', not beginning with a digit): a single SQL token that can
// only be compared, never extend the query. A name still reaches SQLite, so
// a letter where a number belongs is reported as the engine's missing column.
bool plain_key(std::string_view p) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (p.empty()) return false;
  if (digit(p[0]) || p[0] == '-') {
    size_t i = p[0] == '-' ? 1 : 0;
    if (i == p.size()) return false;
    for (; i < p.size(); i++)
      if (!digit(p[i])) return false;
    return true;
  }
  if (!alpha(p[0])) return false;
  for (char c : p)
    if (!alpha(c) && !digit(c)) return false;
  return true;
}

const char *cell(const char *v) { return v ? v : ""; }

// The icon of a channel row, or empty when the row's kind is unknown (a
// media_mode beginning with neither 0 nor 1 in a mixed list).
Literal channel_icon(Icon rule, const char *cas_type, const char *media_mode) {
  bool free_to_air = cell(cas_type)[0] == '0';
  bool tv;
  if (rule == Icon::tv) {
    tv = true;
  } else if (rule == Icon::radio) {
    tv = false;
  } else {
    char m = cell(media_mode)[0];
    if (m != '0' && m != '1') return "";
    tv = m == '0';
  }
  if (tv) {
    if (free_to_air) return "img/tv_fta.gif";
    return "img/tv_enc.gif";
  }
  if (free_to_air) return "img/radio_fta.gif";
  return "img/radio_enc.gif";
}

// The root menu's first four nodes end with a blank before "/>"; nodes
// with icons have none. The satellite's id (`key`) comes from the database.
void print_fixed_node(const FixedNode &n, std::string_view key) {
  const bool icon = !n.icon.text.empty();
  begin_element("tree");
  attr_literal("text", n.text);
  if (key.empty())
    attr_literal("src", n.src);
  else
    attr_link("src", n.src, key);
  if (icon) {
    attr_literal("icon", n.icon);
    attr_literal("openIcon", n.open_icon);
  }
  end_element(icon ? XmlEnd::plain : XmlEnd::blank_before_slash);
}

// One node per result row, row `r` of `t` (NULL read as an empty text).
// The second column (ch_order, FAVGRP_ID, sdt_id or sat_id) goes into an
// action or a link: the writers keep it there whatever it holds.
void print_row(Node node, Icon rule, const Table &t, int r) {
  const int ncol = t.columns();
  const char *col1 = t.text(r, 1);
  begin_element("tree");
  attr("text", t.at(r, 0));
  switch (node) {
    case Node::channel: {
      const Literal icon =
          channel_icon(rule, ncol > 2 ? t.at(r, 2) : nullptr, ncol > 3 ? t.at(r, 3) : nullptr);
      if (!icon.text.empty()) attr_literal("icon", icon);
      attr_call("action", "remote_change_channel", col1);
      break;
    }
    case Node::favgroup:
      attr_link("src", "/cgi-bin/request?CHANTREE:LISTFAV", col1);
      break;
    case Node::provider:
      attr_link("src", "/cgi-bin/request?CHANTREE:LISTPROV", col1);
      break;
    case Node::satellite:
      for (const FixedNode &child : SATELLITE_CHILDREN) print_fixed_node(child, col1);
      break;
    case Node::tv_letters:
    case Node::radio_letters:
      break;
  }
  end_element();
}

void print_letters(Literal target) {
  for (char c = 'a'; c <= 'z'; c++) {
    const std::string_view letter(&c, 1);
    begin_element("tree");
    attr("text", letter);
    attr_link("src", target, letter);
    end_element(XmlEnd::blank_before_slash);
  }
}

// Runs one statement and prints its rows; a failing statement ends the
// request (no retry: a locked database is reported at once). The statement
// has the SQL command's deadline: the tables it reads may be views that the
// SQL command wrote. `pattern`, when not null, is bound as its parameter.
void run_query(const char *sql, const char *pattern, Node node, Icon rule) {
  static constexpr QueryRule RULE = {Busy::fail, Deadline::statement, error_text::FAILED_EXECUTING_QUERY};
  // Read whole before anything is printed: a statement that fails on a
  // later row (its deadline, memory) answers none of its rows, only the
  // error, so that the front end's tree control never shows part of a
  // level as the whole of it.
  Table rows;
  if (pattern)
    read_table(sql, {pattern}, RULE, rows);
  else
    read_table(sql, {}, RULE, rows);
  if (rows.columns() >= 2)
    for (int i = 0; i < rows.rows(); i++) print_row(node, rule, rows, i);
}

const SubKeyword *select_subkeyword(std::string_view word) {
  for (const SubKeyword &s : SUBKEYWORDS) {
    size_t n = strlen(s.keyword);
    if (word.size() >= n && word.compare(0, n, s.keyword) == 0) return &s;
  }
  return nullptr;
}

}  // namespace

void chantree_command(const char *arg) {
  std::string_view text = arg;
  size_t pos = 0;
  std::string_view word = next_word(text, pos);
  if (word.empty()) {
    for (const FixedNode &n : ROOT_MENU) print_fixed_node(n, {});
    return;
  }
  const SubKeyword *sub = select_subkeyword(word);
  if (!sub) return;
  if (sub->node == Node::tv_letters) return print_letters("/cgi-bin/request?CHANTREE:ALLTVCHAN");
  if (sub->node == Node::radio_letters)
    return print_letters("/cgi-bin/request?CHANTREE:ALLRADIOCHAN");

  std::string param(next_word(text, pos));  // a third word is ignored
  if (sub->param != Param::none && param.empty()) return;
  if (sub->param == Param::key && !plain_key(param))
    fail_requestf("refused parameter '%s' of %s: a key must be a plain number or a bare name",
                  param.c_str(), sub->keyword);

  // The letter's pattern: names that begin with it.
  const std::string pattern = param + '%';
  for (const Query &q : sub->queries) {
    if (!q.sql) break;
    if (sub->param == Param::key)
      run_query(sql_printf(q.sql, param.c_str()).c_str(), nullptr, sub->node, q.icon);
    else
      run_query(q.sql, sub->param == Param::letter ? pattern.c_str() : nullptr, sub->node, q.icon);
  }
}
