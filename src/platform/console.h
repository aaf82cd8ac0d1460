// What a command-line program needs from the system's console: whether its output is a
// terminal, and being told when the user asks it to stop.
#pragma once

namespace duskmere::platform {

// True when standard output is a terminal (a console window on Windows), not a file or pipe.
bool standardOutputIsTerminal();

// Calls `handler` when the user asks the program to stop (Ctrl-C, a termination request, the
// console window closing). It may run in a signal handler or on a thread of the system's: it
// must only set an atomic flag.
void onStopRequest(void (*handler)());

}  // namespace duskmere::platform
