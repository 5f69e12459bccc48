#pragma once
// SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and SIGPIPE
// (a logout, a closed terminal, Ctrl-C, Ctrl-\, any of them sent by whoever
// started the application or passed on by sudo) end the application the way
// Quit does, never where it happens to stand: the signal handler only notes
// the signal (it writes its number into a pipe of its own), and the event
// loop of the main thread, a nested one included, hands it on to the
// application's own handler.  A signal that was ignored when the process
// started (nohup) stays ignored.  The SIGPIPE that the kernel raises for a
// write of the process's own to a closed pipe ends nothing: that write
// fails with EPIPE.  (The commands it starts get every signal at its
// default action: Shell.)
#include <functional>

namespace ExitSignals {

// Catches those signals from now on.  False when the pipe cannot be
// made (the signals then keep their default action).
bool Catch();
// Calls handler with each signal caught, in the main thread's event loop:
// also those caught before this call.  Needs the application object.
void Deliver(std::function<void(int signal)> handler);
// Lets go of the signals again (the actions they had before Catch) and of
// the delivery.
void Release();
// True once a signal has been handed on (Deliver) in this run: the
// application has been asked to end.  The installation check then installs
// nothing more, and the start-up goes no further.
bool Asked();

}  // namespace ExitSignals
