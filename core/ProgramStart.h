#pragma once

// The program's start: from its entry until its application object hands over to the main
// loop, or ends the program without one. Everything the start waits for (an instance's
// answer, a module loader) waits on `giveUpDescriptor()` besides its own bound, so that an
// exit signal ends the wait however early it came and whichever wait is added later: the
// person who sent it is not kept waiting, and nothing of the start is to open a window for
// them afterwards. Once the main loop runs, an exit request is the orderly exit, which still
// says and stores what it has to, so its waits keep only their own bounds.
class ProgramStart {
 public:
  // Readable for good once an exit signal has come (SignalBridge), while the start lasts;
  // -1 once it has concluded, and in a process without a signal bridge. Any thread.
  static int giveUpDescriptor();

  // The application object's start has decided: the main loop runs, or the program ends
  // with the status kept. Main thread, as its OnInit returns.
  static void conclude();
  // False when the framework ended the program before its start concluded: it could not
  // begin (no display to open), or the start ended by an exception.
  static bool concluded();
};
