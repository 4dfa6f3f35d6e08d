/*
 * Reads the end date of a pinned certificate and places it against the clock and the warning
 * period. The entry made from the PEM text holds the date as text for display and sorting, and two
 * distances in seconds from which standing draws its verdict. The caller passes the time in, so
 * that one reading can serve a whole list.
 */
#include "CertificateListEntry.h"

#include <sys/time.h>

#include <algorithm>
#include <ctime>

#include "hub/ClientCertificate.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

CertificateListEntry CertificateListEntry::make(const wxString& serial, const wxString& pem,
                                                std::int64_t warningDays, double now) {
  CertificateListEntry entry;
  entry.serial = serial;
  const wxScopedCharBuffer bytes = pem.utf8_str();
  std::tm notBefore{};
  std::tm notAfter{};
  // Both distances stay 0 here, which standing reports as Expired.
  if (!readCertificateDates(bytes.data(), bytes.length(), notBefore, notAfter)) {
    entry.expiration = "Unreadable";
    return entry;
  }
  char text[80];
  std::tm shown = notAfter;
  // Written before mktime, which may adjust the fields of notAfter. strftime returns 0 when it
  // cannot write the text.
  entry.expiration = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &shown) > 0 ? wxString(text)
                                                                                       : wxString("Unknown");
  // The process runs with TZ empty, so local time is UTC and mktime reads notAfter as UTC.
  const double expiry = static_cast<double>(std::mktime(&notAfter));
  entry.secondsToExpiry = expiry - now;
  // In 64 bits: a warning period of some thousand days overflows an int's seconds.
  entry.secondsToWarning = expiry - (now + static_cast<double>(warningDays * kSecondsPerDay));
  return entry;
}

double CertificateListEntry::expiryClockNow() {
  timeval tv{};
  struct timezone zone {};
  if (gettimeofday(&tv, &zone) != 0) return static_cast<double>(std::time(nullptr));
  return static_cast<double>(tv.tv_sec) + 60.0 * zone.tz_minuteswest;
}

void CertificateListEntry::sort(std::vector<CertificateListEntry>& entries, Column column, bool ascending) {
  const auto key = [column](const CertificateListEntry& entry) -> const wxString& {
    return column == Column::Serial ? entry.serial : entry.expiration;
  };
  // Year-first dates sort correctly as plain text, and digits come before the letters of
  // "Unknown". Descending order swaps the comparison instead of reversing the result, so equal
  // rows keep their order both ways.
  std::stable_sort(entries.begin(), entries.end(),
                   [&key, ascending](const CertificateListEntry& a, const CertificateListEntry& b) {
                     const int order = key(a).CmpNoCase(key(b));
                     return ascending ? order < 0 : order > 0;
                   });
}

// With a 90 day period, a certificate with 100 days left has 864000 seconds to its warning and is
// Valid; with 30 days left the value is -5184000 and it expires soon. The expiry test comes first
// because an expired certificate is past its warning too.
CertificateListEntry::Standing CertificateListEntry::standing() const {
  if (secondsToExpiry <= 0) return Standing::Expired;
  if (secondsToWarning < 0) return Standing::ExpiresSoon;
  return Standing::Valid;
}
