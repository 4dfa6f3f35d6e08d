#pragma once
// One row of the hub credentials list: a pinned certificate file, its expiry and how it
// stands against the warning period; and the order of the rows. Pure.
#include <wx/string.h>

#include <cstdint>
#include <vector>

struct CertificateListEntry {
  enum class Standing { Valid, ExpiresSoon, Expired };
  enum class Column { Serial = 0, Expiration = 1 };

  // serial: the file name without ".pem"; pem: its text; now: seconds since the epoch, as
  // expiryClockNow gives them.
  static CertificateListEntry make(const wxString& serial, const wxString& pem, std::int64_t warningDays,
                                   double now);
  // The clock the expiry compares with: the time of day plus the minutes west of Greenwich
  // that the same call reports (the plain time when that call fails).
  static double expiryClockNow();
  // Stable, ignoring case; "Unknown" and "Unreadable" sort after every date ascending.
  static void sort(std::vector<CertificateListEntry>& entries, Column column, bool ascending);

  // Expired (or unreadable) when its expiry is not in the future; expires soon when it
  // falls within the warning period.
  Standing standing() const;

  wxString serial;
  // "%Y-%m-%d %H:%M:%S" (UTC), "Unreadable" without a readable certificate, "Unknown" when
  // the date cannot be written.
  wxString expiration;
  double secondsToExpiry = 0;
  double secondsToWarning = 0;
};
