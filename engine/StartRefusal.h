#pragma once
#include <wx/string.h>

#include <functional>

// How a program ends at its start when it cannot go on (a home whose name cannot be read, an
// engine lock it cannot take, an instance that does not answer): the reason is printed for the
// person who started it (ResponseOutputter: the message output, or the "-r" file), the exit
// status kept is 1, and a program that a person may have started with no terminal to read
// (the desktop program, from a menu or a launcher) also shows the reason, and ends once it
// is closed. Main thread, before the event loop.
class StartRefusal {
 public:
  // Shows the reason and returns once the person closed it.
  using Show = std::function<void(const wxString& reason)>;

  // Without a way to show it, the printed reason is all.
  explicit StartRefusal(Show shown = Show()) : show(std::move(shown)) {}

  // Always false: what the start step that refuses returns.
  bool operator()(const wxString& reason, const wxString& redirectPath) const;

 private:
  Show show;
};
