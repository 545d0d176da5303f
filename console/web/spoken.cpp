/*
 * Trims each text, converts its bytes to code points and joins the texts with newlines in the
 * caller's buffer.
 */
#include "console/web/spoken.h"

#include "console/vga/cp437.h"

namespace console::web {

namespace {

bool is_layout(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n';
}

}  // namespace

void spoken_lines(std::initializer_list<const char*> texts, char32_t* out, std::size_t size) {
  if (size == 0) return;
  std::size_t length = 0;
  const auto put = [&](char32_t code) {
    // One place stays free for the closing 0: a size of 4 takes at most three code points.
    if (length + 1 < size) out[length++] = code;
  };
  for (const char* text : texts) {
    const char* begin = text;
    while (is_layout(*begin)) ++begin;
    const char* end = begin;
    while (*end != '\0') ++end;
    while (end > begin && is_layout(end[-1])) --end;
    // A text of layout alone adds no empty line.
    if (begin == end) continue;
    if (length > 0) put('\n');
    for (const char* byte = begin; byte < end; ++byte) {
      put(vga::cp437_to_unicode(static_cast<unsigned char>(*byte)));
    }
  }
  out[length] = 0;
}

}  // namespace console::web
