// The frame of the response; its format's texts are its writer's.
#include "answer/response.h"

#include <cstring>
#include <string>

#include "answer/output.h"
#include "answer/writer.h"
#include "answer/xml.h"

namespace {

// Set by response_begin once the header and root are written. From then on, errors use the
// writer's error tail instead of the bare error text.
bool document_open = false;

constexpr char HEADER_TAIL[] =
    "Cache-control: no-cache\r\n"
    "Cache-control: no-store\r\n"
    "Pragma: no-cache\r\n"
    "Expires: 0\r\n"
    "\r\n";

void to_response(void *, const char *p, size_t n) { out_write(p, n); }

// A fixed buffer that keeps what fits and room for its NUL.
struct FixedText {
  char *out;
  size_t cap;
  size_t len;
};

void to_fixed(void *to, const char *p, size_t n) {
  FixedText &t = *static_cast<FixedText *>(to);
  // One byte stays free for the NUL. With cap 8 and len 5 the room is 2, so 4 incoming bytes are
  // cut to 2 and len becomes 7.
  const size_t room = t.cap - 1 - t.len;
  if (n > room) n = room;
  memcpy(t.out + t.len, p, n);
  t.len += n;
}

}  // namespace

void response_begin(Format format) {
  set_format(format);
  const Writer &w = chosen_writer();
  out_write(w.content_type);
  out_write(HEADER_TAIL);
  out_write(w.open);
  out_set_closer(w.cut_close);
  document_open = true;
}

void response_end() {
  out_write(chosen_writer().close);
  out_mark_closed();
  out_flush();
}

void response_error(const char *msg) {
  if (!msg) msg = "";
  if (!document_open) {
    error_text_runs(msg, [](const char *p, size_t n) { out_write(p, n); });
    return;
  }
  // Drops any half-built element, so the error text follows only elements already handed to the
  // response.
  abandon_element();
  const Writer &w = chosen_writer();
  w.error_tail(msg, to_response, nullptr);
  // When the error tail itself closes the document, as JSON's does, the signal handlers must not
  // add a second closer.
  if (w.error_closes) out_mark_closed();
}

void response_error_text(const char *msg, char *out, size_t cap) {
  FixedText t = {out, cap, 0};
  if (document_open)
    chosen_writer().error_tail(msg, to_fixed, &t);
  else
    error_text_runs(msg, [&t](const char *p, size_t n) { to_fixed(&t, p, n); });
  out[t.len] = '\0';
}
