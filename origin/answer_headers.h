// Header lines every answer of `request` and `recording` carries, refusals
// and errors included: an answer opened as a page (a link, a frame) runs
// nothing and cannot be framed, and no answer is taken for a script or a
// style sheet whatever its content.
#pragma once

inline constexpr char ANSWER_SECURITY_HEADERS[] =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; sandbox; frame-ancestors 'none'\r\n";
