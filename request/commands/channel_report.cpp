// Parsing the main application's report line; a pure function over bytes.
#include "channel_report.h"

namespace {

constexpr std::string_view CUR_CH = "CUR_CH";
// "CUR_CH" and its separator.
constexpr size_t NAME_AT = CUR_CH.size() + 1;

// The length of `s` without a UTF-8 sequence that its end cuts short. A
// lead byte announces its sequence's length; continuation bytes are
// 10xxxxxx. Bytes that are not UTF-8 at all are left as they are.
size_t without_cut_sequence(std::string_view s) {
  for (size_t back = 1; back <= 4 && back <= s.size(); back++) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return back < need ? s.size() - back : s.size();
  }
  return s.size();
}

}  // namespace

ChannelReport parse_channel_report(std::string_view data) {
  if (data.empty()) return {ReportStatus::no_data, {}};
  std::string_view line = data.substr(0, data.find('\n'));
  if (!line.starts_with(CUR_CH)) return {ReportStatus::not_cur_ch, {}};
  if (line.size() <= NAME_AT) return {ReportStatus::ok, {}};
  std::string_view name = line.substr(NAME_AT);
  // The name goes on as a C string; a NUL would end it there anyway.
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos)
    name = name.substr(0, nul);
  else if (line.size() == data.size() && data.size() >= REPORT_LINE_MAX)
    name = name.substr(0, without_cut_sequence(name));
  return {ReportStatus::ok, std::string(name)};
}
