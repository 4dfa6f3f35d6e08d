#pragma once
#include <wx/string.h>

#include <functional>

// How a program ends at its start when it cannot go on (a home whose name cannot be read, an
// engine lock it cannot take, an instance that does not answer, no usable kernel controller):
// the reason is printed for the person who started it (ResponseOutputter: the message output,
// or the "-r" file), the exit status kept is 1, and a program that a person may have started
// with no terminal to read (the desktop program, from a menu or a launcher) keeps the reason
// to show it once the refused start has let go of all it took (the engine lock, the command
// socket, its files): a person may leave the box open for hours, and any other start
// meanwhile must go as if this one had never run. Main thread, before the event loop.
class StartRefusal {
 public:
  // Keeps the reason for the program to show once its start has ended.
  using Keep = std::function<void(const wxString& reason)>;

  // Without a way to keep it, the printed reason is all.
  explicit StartRefusal(Keep kept = Keep()) : keep(std::move(kept)) {}

  // Always false: what the start step that refuses returns.
  bool operator()(const wxString& reason, const wxString& redirectPath) const;

  // A start that one of the exit signals reached (SignalBridge::signalled) ends as a refused
  // one, status 1 and the reason printed, but nothing is kept to show: the person asked the
  // program to end, and nothing is to wait for them. Always false.
  static bool interrupted(const wxString& redirectPath);

 private:
  Keep keep;
};
