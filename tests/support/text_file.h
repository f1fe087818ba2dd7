#pragma once
// A text file's contents whole, and a log file's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelo::test {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines of a log file; every one must end in "\r\n".
inline std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::string text = readText(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line end in " << line;
        lines.push_back(line);
    }
    EXPECT_EQ(start, text.size()) << "unterminated last line in " << path;
    return lines;
}

}  // namespace kelo::test
