// The main application's report line over any bytes: only the first line
// counts, the name is a piece of it from the 8th byte on, holds neither a
// line feed nor a NUL, and whatever follows the first line changes nothing.
#include <string>
#include <string_view>

#include "check.h"
#include "commands/channel_report.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  ChannelReport a = parse_channel_report(text);
  size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  FUZZ_CHECK((a.status == ReportStatus::no_data) == text.empty());
  if (!text.empty())
    FUZZ_CHECK((a.status == ReportStatus::ok) == line.starts_with("CUR_CH"));
  if (a.status != ReportStatus::ok) {
    FUZZ_CHECK(a.name.empty());
  } else {
    FUZZ_CHECK(a.name.find('\n') == std::string::npos);
    FUZZ_CHECK(a.name.find('\0') == std::string::npos);
    if (!a.name.empty()) {
      FUZZ_CHECK(line.size() > 7 && line.substr(7).starts_with(a.name));
      size_t end = 7 + a.name.size();
      // A line cut by the bound may lose an incomplete UTF-8 sequence
      // (a lead byte and fewer continuation bytes than it announces).
      const bool cut = lf == std::string_view::npos && text.size() >= REPORT_LINE_MAX;
      if (cut && end < line.size() && line.find('\0', 7) == std::string_view::npos) {
        FUZZ_CHECK(line.size() - end < 4);
        FUZZ_CHECK((static_cast<unsigned char>(line[end]) & 0xC0) == 0xC0);
      } else {
        FUZZ_CHECK(end == line.size() || line[end] == '\0');
      }
    } else {
      FUZZ_CHECK(line.size() <= 7 || line[7] == '\0');
    }
  }
  // Other bytes behind the first line are never looked at.
  if (lf != std::string_view::npos) {
    ChannelReport b = parse_channel_report(std::string(text.substr(0, lf + 1)) + "CUR_CH other\n");
    FUZZ_CHECK(b.status == a.status && b.name == a.name);
  }
  return 0;
}
