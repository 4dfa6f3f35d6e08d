// Feeds arbitrary request bytes at every access level to the command interpreter's
// dispatcher, as the command socket delivers them, and checks what must hold whatever the
// bytes: a caller without access learns at most whether a service runs, the connection
// thread's answer without access is the main thread's answer to the same request, and the
// split request has at most four trimmed, comma-free fields with the word upper-cased.
//
// Input: byte 0 picks the access level (low two bits) and the program (next two bits); the
// rest is the request, read as UTF-8 (invalid UTF-8 reads as the empty request) and, a
// second time, byte for byte as Latin-1.
//
// No application object exists here, so the events the words post are dropped; no engine
// runs, and the words built so far need none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ipc/commands/CommandInterpreter.h"

extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace {

void violated(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(what);
  std::abort();
}

const wxString kAsciiWhiteSpace = " \t\n\v\f\r";

bool isTrimmedField(const wxString& field) {
  if (field.find(',') != wxString::npos) return false;
  if (field.empty()) return true;
  return kAsciiWhiteSpace.find(field[0]) == wxString::npos &&
         kAsciiWhiteSpace.find(field[field.length() - 1]) == wxString::npos;
}

void checkTokens(const wxString& request) {
  const CommandTokens tokens = CommandTokens::parse(request);
  for (const wxString* field : {&tokens.word, &tokens.a1, &tokens.a2, &tokens.a3}) {
    if (!isTrimmedField(*field)) violated("a field is untrimmed or holds a comma");
  }
  if (tokens.word != tokens.word.Upper()) violated("the word is not upper-cased");
}

void checkDispatch(CommandInterpreter& interpreter, const wxString& request, int permission) {
  std::shared_ptr<ListenFor> waiter;
  const wxString answer = interpreter.dispatch(request, permission, waiter).text();
  if (permission != 0) return;
  const wxString withoutAccess = interpreter.answerWithoutAccess(request).text();
  if (withoutAccess != "TRUE,NOAUTH" && withoutAccess != "FALSE" &&
      withoutAccess != "ERROR: Invalid access for action") {
    violated("a caller without access got more than the service probe");
  }
  if (withoutAccess != answer) violated("the two threads answer differently without access");
}

CommandInterpreter& interpreterFor(unsigned program) {
  static LocalApplication engine;
  using Variant = CommandInterpreter::Variant;
  static CommandInterpreter headlessService(engine, Variant::Headless, true);
  static CommandInterpreter headlessProgram(engine, Variant::Headless, false);
  static CommandInterpreter desktopProgram(engine, Variant::Desktop, false);
  switch (program % 3) {
    case 0:
      return headlessService;
    case 1:
      return headlessProgram;
    default:
      return desktopProgram;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int permission = data[0] & 3;
  CommandInterpreter& interpreter = interpreterFor((data[0] >> 2) & 3);
  const char* text = reinterpret_cast<const char*>(data + 1);
  for (const wxString& request :
       {wxString::FromUTF8(text, size - 1), wxString::From8BitData(text, size - 1)}) {
    checkTokens(request);
    checkDispatch(interpreter, request, permission);
  }
  return 0;
}
