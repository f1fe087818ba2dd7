#pragma once
// A file's bytes whole, for tests that compare or plant recordings and their
// companions byte for byte.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelo::test {

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace kelo::test
