#pragma once
// Collects the messages written through the library's shared log handle.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace kelo::test {

class LogCapture {
public:
    // Attaches a sink to the current shared handle (and to "device" once the
    // context installs it, since that handle is used from then on).
    LogCapture();
    ~LogCapture();
    std::vector<std::string> messages() const;
    // Number of messages containing text.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear();

    class Sink;

private:
    std::shared_ptr<Sink> m_Sink;
};

}  // namespace kelo::test
