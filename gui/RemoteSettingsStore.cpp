/*
 * Carries out settings operations as text requests to the service. Writes and reset go through
 * askServiceToStore, which turns the answer into a SettingsWrite and records a refusal. Reads go
 * through askService and convert the answer's text to the type asked for. A reader's default is
 * sent within the request and is not used here when no answer comes.
 */
#include "RemoteSettingsStore.h"

#include <cstdlib>
#include <optional>

#include "ServiceRequest.h"
#include "core/ReplacementCharacters.h"
#include "core/SettingsRefusalWatch.h"
#include "core/TextHelpers.h"
#include "core/Utf8Text.h"

namespace {

// A leading base-10 number, and whether the whole text was that number.
bool parseLeadingLong(const wxString& text, long& value) {
  // strtol leaves end pointing into this buffer, so the buffer has to live until the last test of
  // *end.
  const wxScopedCharBuffer utf8 = text.utf8_str();
  char* end = nullptr;
  const long number = std::strtol(utf8.data(), &end, 10);
  // Without a leading number value stays as the caller set it. "12abc" sets value to 12 and
  // returns false; "12" sets it to 12 and returns true.
  if (end == utf8.data()) return false;
  value = number;
  return *end == '\0';
}

SettingsWrite recordServiceRefusal(const wxString& answer) {
  wxString reason = answer;
  // StartsWith fills reason only on a match: "ERROR: disk full" gives "disk full", while an answer
  // without the prefix is kept whole as the reason.
  answer.StartsWith("ERROR: ", &reason);
  return SettingsRefusalWatch::record(reason);
}

}  // namespace

SettingsWrite askServiceToStore(const wxString& request) {
  const ServiceAnswer answer = exchangeWithService(request, kServiceOperationTime);
  // Not sent: an exit signal came while the program starts, and the start ends on it, saying
  // why. Nothing was refused, so nothing is recorded.
  if (answer.kind == ServiceAnswerKind::GivenUp) return SettingsWrite::refused(answer.error);
  if (answer.kind != ServiceAnswerKind::Answered) {
    // The word alone: the rest may be a value or a password.
    return recordServiceRefusal(wxString::Format("The service did not answer \"%s\": %s",
                                                 request.BeforeFirst(','), answer.error));
  }
  // The match is exact, so an empty answer or "ok" is recorded as a refusal.
  if (answer.text == "OK") return SettingsWrite::stored();
  return recordServiceRefusal(answer.text);
}

SettingsWrite RemoteSettingsStore::writeString(const wxString& key, const wxString& value) {
  // The request could not be sent whole: the service would store something else or nothing.
  if (!isUnicodeText(key) || !isUnicodeText(value)) {
    return recordServiceRefusal("The setting " + withReplacementCharacters(key) +
                                " holds a character that has no UTF-8 form");
  }
  return askServiceToStore(wxString::Format("CONFIG_WRITE_STRING,%s,%s", key, value));
}

SettingsWrite RemoteSettingsStore::writeBool(const wxString& key, bool value) {
  return askServiceToStore(wxString::Format("CONFIG_WRITE_BOOL,%s,%d", key, value ? 1 : 0));
}

SettingsWrite RemoteSettingsStore::writeInt(const wxString& key, std::int32_t value, bool flush) {
  // Key "Port", value 80 and flush true are sent as "CONFIG_WRITE_INT,Port,80,1".
  return askServiceToStore(
      wxString::Format("CONFIG_WRITE_INT,%s,%d,%d", key, value, flush ? 1 : 0));
}

SettingsWrite RemoteSettingsStore::writeAll(const SettingValues& values) {
  for (const auto& [key, value] : values) {
    const SettingsWrite stored = writeString(key, value);
    if (!stored) return stored;
  }
  // Also reached with no values at all, when nothing was sent.
  return SettingsWrite::stored();
}

bool RemoteSettingsStore::readString(const wxString& key, wxString& value) {
  const auto answer = askService(wxString::Format("CONFIG_READ_STRING,%s", key));
  // Without an answer the caller's text stays as it was.
  if (answer) value = *answer;
  return answer.has_value();
}

bool RemoteSettingsStore::readStringDefault(const wxString& key, wxString& value,
                                            const wxString& defaultValue) {
  const auto answer = askService(wxString::Format("CONFIG_READ_STRING,%s,%s", key, defaultValue));
  if (answer) value = *answer;
  return answer.has_value();
}

wxString RemoteSettingsStore::readStringValue(const wxString& key, const wxString& defaultValue) {
  return askService(wxString::Format("CONFIG_READ_STRING,%s,%s", key, defaultValue))
      .value_or(wxString());
}

bool RemoteSettingsStore::readLong(const wxString& key, long& value, long defaultValue) {
  const auto answer = askService(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, defaultValue));
  // An answer of "12abc" sets value to 12 and still returns false; no answer leaves value
  // untouched.
  return answer && parseLeadingLong(*answer, value);
}

long RemoteSettingsStore::readLongValue(const wxString& key, long defaultValue) {
  long value = 0;
  const auto answer = askService(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, defaultValue));
  // Only the leading number counts here: "12abc" yields 12, and text without one leaves the 0 set
  // above.
  if (answer) parseLeadingLong(*answer, value);
  return value;
}

long RemoteSettingsStore::readLongMin(const wxString& key, long defaultValue, long minimum) {
  long value = 0;
  const auto answer = askService(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, defaultValue));
  // Without an answer the result is 0 or a positive minimum: minimum 5 gives 5, minimum -5 gives
  // 0.
  if (!answer) return minimum > 0 ? minimum : 0;
  // An answer without a leading number leaves value at 0, which the next line may still raise to
  // the minimum.
  parseLeadingLong(*answer, value);
  return value < minimum ? minimum : value;
}

int RemoteSettingsStore::readIntValue(const wxString& key, int defaultValue) {
  // A missing answer becomes the text "0" and takes the same conversion as a real one.
  return toInt(
      askService(wxString::Format("CONFIG_READ_INT,%s,%d", key, defaultValue)).value_or("0"));
}

int RemoteSettingsStore::readIntMin(const wxString& key, int defaultValue, int minimum) {
  const auto answer = askService(wxString::Format("CONFIG_READ_INT,%s,%d", key, defaultValue));
  // The same rule as in readLongMin: defaultValue plays no part once the answer is missing.
  if (!answer) return minimum > 0 ? minimum : 0;
  const int value = toInt(*answer);
  return value < minimum ? minimum : value;
}

bool RemoteSettingsStore::readBool(const wxString& key, bool defaultValue) {
  const auto answer =
      askService(wxString::Format("CONFIG_READ_BOOL,%s,%d", key, defaultValue ? 1 : 0));
  // The false argument makes the comparison ignore letter case, so "true" counts too. Other texts,
  // and a missing answer, read as false even when defaultValue is true.
  return answer && (*answer == "1" || answer->IsSameAs("TRUE", false));
}

SettingsWrite RemoteSettingsStore::reset() { return askServiceToStore("CONFIG_RESET"); }
