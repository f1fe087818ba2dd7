#pragma once
// A C stream owned by a unique pointer, closed with it.
#include <cstdio>
#include <memory>

namespace kelo {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace kelo
