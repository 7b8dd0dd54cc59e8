// The report of the receiver's main application on the channel on screen,
// its reply to "web_get_cur_ch".
//
// The main application answers on its report device with one line:
// "CUR_CH", one separator character (never examined), the name of the
// channel on screen, a line feed. Only the first line counts; whatever
// follows it is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "request_limits.h"

enum class ReportStatus {
  ok,          // `name` holds the reported channel name
  no_data,     // nothing was delivered at all
  not_cur_ch,  // the first line does not begin with "CUR_CH"
};

struct ChannelReport {
  ReportStatus status;
  std::string name;  // empty unless status == ok
};

// Parses the bytes the report device delivered, up to its end of data.
// The first line ends at its first line feed or, lacking one, at the end of
// `data`. "CUR_CH" is compared case-sensitively. The name is everything
// after the 7th character up to (not including) the line feed, of any
// length, cut at a NUL byte. "CUR_CH" alone, "CUR_CH\n" and "CUR_CH \n" give
// the empty name. A first line without its line feed that fills
// REPORT_LINE_MAX bytes was cut by that bound: its name ends before a UTF-8
// sequence that the cut left incomplete, so that it stays a prefix of the
// channel's name in characters, not only in bytes.
ChannelReport parse_channel_report(std::string_view data);
