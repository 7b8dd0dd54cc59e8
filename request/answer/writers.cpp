// Every format of the answer, and the choice among them.
#include "answer/writer.h"

#include <iterator>

namespace {

// By Format; the first is the default, which a client that asks for no
// other format gets (the web front end asks for none).
constexpr const Writer *WRITERS[] = {
    &xml_writer,
    &json_writer,
};

}  // namespace

const Writer &format_writer(Format format) { return *WRITERS[static_cast<int>(format)]; }

Format format_asked(const char *accept) {
  if (accept)
    for (size_t f = 1; f < std::size(WRITERS); f++)
      if (WRITERS[f]->asked_for(accept)) return static_cast<Format>(f);
  return Format::xml;
}
