#pragma once
// The tool's exit codes, the same for every command.

namespace kelodev {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace kelodev
