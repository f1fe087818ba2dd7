/*
 * Replaces the sinks of the shared logger with one that keeps messages in memory, and puts the
 * saved sinks back on destruction. Queries work on a copy of the stored lines.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "base/logging.h"
#include "platform/log_files.h"

namespace kelo::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        // base_sink holds this same mutex while it calls sink_it_, so the copy never meets a
        // half-added line.
        std::lock_guard<std::mutex> lock(mutex_);
        return m_Lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is the bare message, without the time or level a formatter would add.
        m_Lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> m_Lines;
};

LogCapture::LogCapture() : m_Sink(std::make_shared<Sink>()) {
    log::installDeviceLogger(platform::logFileEventHandlers());
    auto logger = log::logHandle();
    m_Saved = logger->sinks();
    logger->sinks() = {m_Sink};
}

LogCapture::~LogCapture() { log::logHandle()->sinks() = m_Saved; }

std::vector<std::string> LogCapture::lines() const { return m_Sink->lines(); }

int LogCapture::count(const std::string& text) const {
    auto all = lines();
    return int(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

}  // namespace kelo::test
