#pragma once
#include <functional>
#include <wx/app.h>

// What differs between the two programs at start-up: the headless program always runs
// its console application and asks nothing first; the desktop program looks at its
// arguments and asks whether a service runs.
struct ProgramVariant {
  bool headless = false;
  wxAppInitializerFunction createApplication = nullptr;
  // Asks a running instance "IS SERVICE"; true when it answers "TRUE...". Desktop only.
  std::function<bool()> serviceAnswersTrue;
};

// The steps before the framework takes over (assertion reports, signals, time zone,
// random seed, platform, application choice, OpenSSL, message output), then the framework
// itself. Returns the exit status that the engine kept, 2 when an argument cannot be read
// as text (SystemText), which is said on standard error, or 1 when the framework ended the
// program before the application's start concluded (ProgramStart), having said why.
int runProgram(int argc, char** argv, const ProgramVariant& variant);

// Sets TZ empty, so that every local time the process formats (log lines included) is UTC.
void useUtcForLocalTimes();

// runProgram for a program that always runs its console application (the headless program
// and the testbed's console tools).
int runHeadlessProgram(int argc, char** argv, wxAppInitializerFunction createApplication);

// True when a whole argument after the program name is one of the console words.
bool isConsoleInvocation(int argc, char** argv);

// The number after a first argument "-v" (automatic base), else 0.
unsigned long verbosityFromArguments(int argc, char** argv);
