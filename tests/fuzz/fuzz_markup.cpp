// Fuzz target: the message box's mark-up and its text layout on arbitrary
// text. Whatever the text, the conversion must neither crash nor read out
// of bounds, and the bold runs it reports must lie inside the plain text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const box::PlainText plain = box::ConvertMarkup(text);
  for (const box::BoldRun& run : plain.bold) {
    if (run.start < 0 || run.length < 0 || size_t(run.start) + size_t(run.length) > plain.text.size()) std::abort();
  }
  const box::Size measured =
      box::MeasureText(plain.text, 13, [](const std::string& line) { return int(line.size()) * 7; });
  if (measured.width < 0 || measured.height < 0) std::abort();
  (void)box::HeadingText(text, text.substr(0, size / 2));
  (void)box::ButtonsFor(unsigned(size), text);
  return 0;
}
