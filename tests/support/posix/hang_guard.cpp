// The guard on Linux: SIGALRM ends the process.
#include "support/hang_guard.h"

#include <unistd.h>

namespace kelo::test {

HangGuard::HangGuard() { ::alarm(kSeconds); }

HangGuard::~HangGuard() { ::alarm(0); }

}  // namespace kelo::test
