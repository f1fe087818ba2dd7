#pragma once
// While alive, the messages written through the library's shared log handle
// go here only (not to the console or devicelog.log), so a test can read
// them back and captured standard output holds just the printf texts.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace kelo::test {

class LogCapture {
public:
    // Installs the device logger first: a context created later would
    // otherwise swap the handle away from the capture.
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // Number of messages containing text.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

private:
    class Sink;
    std::shared_ptr<Sink> m_Sink;
    std::vector<spdlog::sink_ptr> m_Saved;
};

}  // namespace kelo::test
