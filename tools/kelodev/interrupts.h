#pragma once
// Ctrl-C and SIGTERM for the commands that end cleanly on them. Such a
// command calls installInterruptHandler before it starts any thread: the
// signals are then blocked in every thread (the library's threads included,
// so that a blocking call there is never cut short by them) and taken by one
// watcher thread, and the command polls interrupted(). A second signal exits
// at once (128 + the signal's number). Other commands keep the signals'
// default: they end the tool.
namespace kelodev {

void installInterruptHandler();
bool interrupted();

}  // namespace kelodev
