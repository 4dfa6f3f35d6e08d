#pragma once
#include <wx/string.h>

#include "engine/ResponseOutputter.h"

// The command-line client: sends one control command to the running instance, prints the
// answer and gives the process exit status (1 for an answer beginning "FAILED", 2 for one
// beginning "ERROR" or when no answer could be had, else 0). When none could be had (no
// trusted instance, a broken connection, an over-long answer, or SIGINT, SIGTERM or SIGQUIT
// at any moment since the program's SignalBridge took them) it prints why as a failure
// instead. Opens no engine file.
int runControlCommand(const wxString& controlCommand, const ResponseOutputter& print);

// The exit status that an answer stands for.
int exitStatusOfAnswer(const wxString& answer);
