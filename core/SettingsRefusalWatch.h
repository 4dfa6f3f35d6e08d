#pragma once
// Keeps the first settings write refused on its own thread while it lives, so that a command
// whose change runs through the handlers of several components can answer the refusal the
// settings store gave, without every handler on the way handing it back. Watches nest: the
// innermost one keeps what is refused while it lives. Not shared between threads: a watch
// sees only the writes made on the thread that made it.
#include "SettingsWrite.h"

class SettingsRefusalWatch {
 public:
  SettingsRefusalWatch();
  ~SettingsRefusalWatch();
  SettingsRefusalWatch(const SettingsRefusalWatch&) = delete;
  SettingsRefusalWatch& operator=(const SettingsRefusalWatch&) = delete;

  // Stored when no write was refused on this thread since the watch was made; else the
  // first refusal.
  const SettingsWrite& outcome() const { return first; }

  // Called by a settings store with each refusal it gives, the one way a refusal is recorded
  // wherever the store lies: an error record of the reason alone, kept by this thread's
  // innermost watch when there is one. Gives the refusal.
  static SettingsWrite record(const wxString& reason);

 private:
  SettingsRefusalWatch* const outer;
  SettingsWrite first = SettingsWrite::stored();
};
