/*
 * Encodes each message, writes it and flushes stdout.
 */
#include "BestOutput.h"

#include <cstdio>

#include "LocalEncoding.h"

void BestOutput::Output(const wxString& text) {
  const std::string bytes = toLocalEncoding(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  // Empty text becomes a lone line feed, without calling back().
  if (bytes.empty() || bytes.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}
