#pragma once
// An XML printer that appends to a string its caller owns (and may have reserved), instead of
// growing a buffer of its own that would then be copied out. Output is byte for byte that of
// tinyxml2::XMLPrinter without a file, in the same mode.
//
// Threads: one at a time; the string must outlive the printer.
#include <tinyxml2.h>

#include <string>

class StringXmlPrinter : public tinyxml2::XMLPrinter {
 public:
  explicit StringXmlPrinter(std::string& target) : text(target) {}

 protected:
  void Print(const char* format, ...) override;
  void Write(const char* data, size_t size) override { text.append(data, size); }
  void Putc(char ch) override { text.push_back(ch); }

 private:
  std::string& text;
};
