#include "GuiPump.h"

#include <wx/app.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "tests/support/EventLoop.h"

void pump() {
  for (int round = 0; round < 3; ++round) {
    wxTheApp->Yield(true);
    deliverQueuedEvents();
    wxTheApp->ProcessIdle();
  }
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
  const wxLongLong deadline = wxGetLocalTimeMillis() + static_cast<long>(seconds * 1000);
  while (!done()) {
    if (wxGetLocalTimeMillis() > deadline) return false;
    pump();
    wxMilliSleep(10);
  }
  return true;
}
