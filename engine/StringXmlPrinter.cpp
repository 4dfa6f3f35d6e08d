/*
 * Formats straight onto the end of the caller's string, measuring the text before writing it.
 */
#include "StringXmlPrinter.h"

#include <cstdarg>
#include <cstdio>

void StringXmlPrinter::Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  // Measuring uses up its argument list, so it works on a copy.
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length > 0) {
    const std::size_t start = text.size();
    // One more for the terminating null, cut off again below.
    text.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&text[start], static_cast<std::size_t>(length) + 1, format, arguments);
    text.resize(start + static_cast<std::size_t>(length));
  }
  va_end(arguments);
}
