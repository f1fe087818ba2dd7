#pragma once
// What the two halves of the child processes share (support/child_process.h):
// how a child that is this executable started again is told its body and
// channel, and the system's reads and writes of the channel's ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kelo::test {

// The name body was registered under; empty when it was not.
std::string childBodyName(ChildBody body);

// The command line of such a child: argv0, the body, the child's ends of the
// channel, then args (what runChildBodyIfAsked reads back).
std::vector<std::string> childArguments(const std::string& argv0, const std::string& body, intptr_t in,
                                        intptr_t out, const std::vector<std::string>& args);

// Writes up to length bytes to out; how many, or none (0) when it failed.
size_t writeSome(intptr_t out, const char* bytes, size_t length);
// Reads up to length bytes from in, waiting at most waitMs (kNoBound:
// without a bound) for the first: how many; 0 when none came in time, -1
// when the other end has gone or the read failed.
long readSome(intptr_t in, char* bytes, size_t length, int64_t waitMs);
void closeEnd(intptr_t end);

}  // namespace kelo::test
