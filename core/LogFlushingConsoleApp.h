#pragma once
// The console application object that the headless engine runs on. The framework writes
// the log records of other threads in its idle time, but its console event loop gives idle
// time only when it wakes and finds no queued event: once it has handled queued events it
// waits again at once. A thread that logs and then posts (a link that logs its end and asks
// to be closed) wakes it with an event every time, so its records would wait, unwritten and
// with nothing to stamp them by but the moment of writing, for some later wake that brings
// no event: a refresh half a minute on, or the end of the process, when they are lost.
// Here the records of other threads are written each time the queued events have been
// handled, before the loop waits again. Main thread (the framework calls it there).
#include <wx/app.h>

class LogFlushingConsoleApp : public wxAppConsole {
 public:
  void ProcessPendingEvents() override;
};
