#pragma once
// Ctrl-C and SIGTERM for the whole tool. They are blocked in every thread
// (the library's threads included, so that a blocking call there is never cut
// short by them) and taken by one watcher thread. A command that ends cleanly
// on them calls installInterruptHandler and polls interrupted(); for any
// other command, and for a second signal, the tool exits at once (128 + the
// signal's number).
namespace kelodev {

// Called first in main, before any thread starts.
void startInterruptWatcher();

void installInterruptHandler();
bool interrupted();

}  // namespace kelodev
