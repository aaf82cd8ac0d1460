// What a command-line program needs from the system's console: whether its output is a
// terminal, and being told when the user asks it to stop.
#pragma once

#include <string>
#include <vector>

namespace duskmere::platform {

// The program's arguments after its name, as UTF-8 (Windows hands `argv` over in its narrow
// code page, which cannot hold every name).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// True when standard output is a terminal (a console window on Windows), not a file or pipe.
bool standardOutputIsTerminal();

// Calls `handler` when the user asks the program to stop (Ctrl-C, a termination request, the
// console window closing). It may run in a signal handler or on a thread of the system's: it
// must only set an atomic flag.
void onStopRequest(void (*handler)());

}  // namespace duskmere::platform
