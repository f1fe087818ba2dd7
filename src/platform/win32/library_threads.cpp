// A Windows process ends when its main thread returns from main or calls
// ExitProcess, whatever other threads run: nothing to watch for.
#include "platform/library_threads.h"

namespace kelo::platform {

LibraryThreadMark::LibraryThreadMark() : m_Id(0) {}
LibraryThreadMark::~LibraryThreadMark() = default;
void endWithTheHostsThreads() {}

}  // namespace kelo::platform
