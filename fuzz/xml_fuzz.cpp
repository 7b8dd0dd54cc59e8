// Escaping of database and file-system text for the XML response, over any
// bytes. The escaped text holds no '>' and no control byte, every '&'
// begins "&amp;" or "&lt;", it is UTF-8 that XML allows, and undoing the two
// entities gives back the value up to the first byte that ends it (bytes
// that are not UTF-8 as U+FFFD). print_xml_text through the response
// buffer must print the same bytes. The same input made an
// element name is a well-formed XML name, and as a value in script or in a
// link it is an integer unchanged or an encoding that holds no byte able to
// end its place and decodes to the value. As a message (an error text) it is
// kept whole, and holds no markup and no control byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "check.h"
#include "answer/embed.h"
#include "answer/output.h"
#include "answer/xml.h"

namespace {

bool ends_value(unsigned char c) { return c <= 0x1F || c == '>'; }

// Standard output becomes a memory file whose bytes the target reads back.
int out_file = -1;

// Appends `text` escaped as print_xml_text prints it where `where` says.
void append_escaped(std::string_view text, XmlValue where, std::string &out) {
  print_xml_text(text, where, [&out](const char *p, size_t n) { out.append(p, n); });
}

std::string printed(const std::string &text) {
  if (out_file < 0) {
    out_file = memfd_create("xml_fuzz", 0);
    FUZZ_CHECK(out_file >= 0);
    FUZZ_CHECK(dup2(out_file, STDOUT_FILENO) == STDOUT_FILENO);
  }
  FUZZ_CHECK(ftruncate(STDOUT_FILENO, 0) == 0);
  FUZZ_CHECK(lseek(STDOUT_FILENO, 0, SEEK_SET) == 0);
  print_xml_text(text.c_str(), XmlValue::text, [](const char *p, size_t n) { out_write(p, n); });
  out_flush();
  off_t n = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  std::string back(size_t(n), '\0');
  FUZZ_CHECK(pread(STDOUT_FILENO, back.data(), back.size(), 0) == n);
  return back;
}

// True when `s` is well-formed UTF-8 without U+FFFE and U+FFFF.
bool xml_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    size_t bad = 0;
    const size_t len = utf8_sequence(s.substr(i), bad);
    if (!len) return false;
    const unsigned long cp = utf8_code_point(s.data() + i, len);
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string &out, unsigned long cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

unsigned long hex(std::string_view h) {
  unsigned long v = 0;
  for (char c : h) {
    FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    v = v * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return v;
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The string a script reads from the literal; aborts on anything but the
// letters, digits and escapes the literal may hold.
std::string script_string(std::string_view lit) {
  FUZZ_CHECK(lit.size() >= 2 && lit.front() == '\'' && lit.back() == '\'');
  lit = lit.substr(1, lit.size() - 2);
  std::string out;
  for (size_t i = 0; i < lit.size();) {
    if (unreserved(lit[i])) {
      out += lit[i++];
      continue;
    }
    FUZZ_CHECK(lit[i] == '\\' && i + 1 < lit.size());
    if (lit[i + 1] == 'x') {
      FUZZ_CHECK(i + 4 <= lit.size());
      const unsigned long c = hex(lit.substr(i + 2, 2));
      FUZZ_CHECK(c < 0x80);
      out += char(c);
      i += 4;
      continue;
    }
    FUZZ_CHECK(lit[i + 1] == 'u' && i + 6 <= lit.size());
    unsigned long cp = hex(lit.substr(i + 2, 4));
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      FUZZ_CHECK(i + 6 <= lit.size() && lit.substr(i, 2) == "\\u");
      const unsigned long low = hex(lit.substr(i + 2, 4));
      FUZZ_CHECK(low >= 0xDC00 && low <= 0xDFFF);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    }
    append_utf8(out, cp);
  }
  return out;
}

// What the command receives from the link's parameter, decoded once by the
// program; aborts on anything but letters, digits and "%25HH".
std::string link_word(std::string_view w) {
  std::string out;
  for (size_t i = 0; i < w.size();) {
    if (unreserved(w[i])) {
      out += w[i++];
      continue;
    }
    FUZZ_CHECK(w.substr(i, 3) == "%25" && i + 5 <= w.size());
    hex(w.substr(i + 3, 2));
    out += '%';
    out += w.substr(i + 3, 2);
    i += 5;
  }
  return out;
}

// `s` with each maximal run of bytes that is not UTF-8 as U+FFFD.
std::string utf8_replaced(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1, bad = 0;
    if (static_cast<unsigned char>(s[i]) >= 0x80 && !(len = utf8_sequence(s.substr(i), bad))) {
      out += UTF8_REPLACEMENT;
      i += bad;
      continue;
    }
    out += s.substr(i, len);
    i += len;
  }
  return out;
}

// `s` (well-formed UTF-8) with U+FFFE and U+FFFF as U+FFFD.
std::string xml_allowed(std::string_view s) {
  std::string out(s);
  for (size_t at; (at = out.find("\xEF\xBF\xBE")) != std::string::npos ||
                  (at = out.find("\xEF\xBF\xBF")) != std::string::npos;)
    out.replace(at, 3, UTF8_REPLACEMENT);
  return out;
}

// True when `s` is a name XML reads (without the colon of namespaces).
bool is_xml_name(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1, bad = 0;
    unsigned long cp = static_cast<unsigned char>(s[i]);
    if (cp >= 0x80) {
      if (!(len = utf8_sequence(s.substr(i), bad))) return false;
      cp = utf8_code_point(s.data() + i, len);
    }
    if (!xml_name_char(cp, i == 0)) return false;
    i += len;
  }
  return true;
}

std::string percent_decoded(std::string_view w) {
  std::string out;
  for (size_t i = 0; i < w.size(); i++) {
    if (w[i] == '%') {
      out += char(hex(w.substr(i + 1, 2)));
      i += 2;
    } else {
      out += w[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string out;
  append_escaped(text, XmlValue::text, out);

  std::string undone;
  for (size_t i = 0; i < out.size(); i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    FUZZ_CHECK(!ends_value(c));
    if (c == '&') {
      std::string_view rest = std::string_view(out).substr(i);
      if (rest.starts_with("&amp;")) {
        undone += '&';
        i += 4;
      } else {
        FUZZ_CHECK(rest.starts_with("&lt;"));
        undone += '<';
        i += 3;
      }
      continue;
    }
    FUZZ_CHECK(c != '<');
    undone += char(c);
  }
  size_t cut = 0;
  while (cut < text.size() && !ends_value(static_cast<unsigned char>(text[cut]))) cut++;
  FUZZ_CHECK(undone == xml_allowed(utf8_replaced(text.substr(0, cut))));

  // Appending keeps what was there.
  std::string prefixed = "x";
  append_escaped(text, XmlValue::text, prefixed);
  FUZZ_CHECK(prefixed == "x" + out);

  // As a C string the value ends at its first NUL, which ends it anyway.
  FUZZ_CHECK(printed(std::string(text)) == out);

  // UTF-8 that XML allows; escaping what it reads back as changes nothing.
  FUZZ_CHECK(xml_utf8(out));
  std::string again;
  append_escaped(undone, XmlValue::text, again);
  FUZZ_CHECK(again == out);

  // In an attribute, a double quote is an entity and nothing else moves.
  std::string attr;
  append_escaped(text, XmlValue::attribute, attr);
  std::string quoted;
  for (char c : out) quoted += c == '"' ? std::string("&quot;") : std::string(1, c);
  FUZZ_CHECK(attr == quoted);

  // A message is kept whole: no markup and no control byte in it, and
  // undoing its entities gives back the text, with the control bytes that
  // XML cannot hold (and bytes that are not UTF-8) as U+FFFD.
  std::string msg;
  append_escaped(text, XmlValue::message, msg);
  FUZZ_CHECK(xml_utf8(msg));
  std::string msg_undone;
  for (size_t i = 0; i < msg.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(msg[i]);
    FUZZ_CHECK(c > 0x1F && c != '<' && c != '>');
    if (c != '&') {
      msg_undone += char(c);
      continue;
    }
    std::string_view rest = std::string_view(msg).substr(i);
    bool known = false;
    for (auto [entity, byte] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'},
                                {"&gt;", '>'}, {"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}}) {
      if (!rest.starts_with(entity)) continue;
      msg_undone += byte;
      i += entity.size() - 1;
      known = true;
      break;
    }
    FUZZ_CHECK(known);
  }
  std::string msg_want;
  for (char c : xml_allowed(utf8_replaced(text))) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
      msg_want += UTF8_REPLACEMENT;
    else
      msg_want += c;
  }
  FUZZ_CHECK(msg_undone == msg_want);

  // An element name: every character may stand where it stands, and a
  // name that was one already is unchanged.
  std::string name;
  xml_name_append(text, name);
  FUZZ_CHECK(is_xml_name(name) && xml_utf8(name));
  if (is_xml_name(text) && xml_utf8(text)) FUZZ_CHECK(name == text);

  // In script and in a link: an integer as it is, anything else encoded
  // so that it reads back as the value (bytes that are not UTF-8 aside).
  std::string script, link;
  script_argument_runs(text, [&script](const char *p, size_t n) { script.append(p, n); });
  link_parameter_runs(text, [&link](const char *p, size_t n) { link.append(p, n); });
  if (text.empty() || is_plain_integer(text)) {
    FUZZ_CHECK(script == text && link == text);
  } else {
    FUZZ_CHECK(script_string(script) == utf8_replaced(text));
    FUZZ_CHECK(percent_decoded(link_word(link)) == text);
    FUZZ_CHECK(link_word(link).find_first_of("; \t\n\r") == std::string::npos);
  }
  return 0;
}
