// The header lines that every answer of `request` and `recording` carries,
// documents, downloads, refusals and errors alike.
//
// Opened as a page (a link, a frame of another site), an answer must run
// nothing and load nothing, whatever it holds: no script, not even one
// inside an XML document, no style, no frame around it. The receiver's own
// page reads the answers with XMLHttpRequest, which these lines do not
// touch. nosniff keeps a browser from taking an answer for a script or a
// style sheet of another type.
#pragma once

#include <string_view>

inline constexpr std::string_view ANSWER_SECURITY_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; sandbox; frame-ancestors 'none'\r\n";
