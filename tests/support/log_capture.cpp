#include "support/log_capture.h"

#include <algorithm>

#include "core/logging.h"

namespace kelo::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return m_Messages;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        m_Messages.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        m_Messages.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> m_Messages;
};

LogCapture::LogCapture() : m_Sink(std::make_shared<Sink>()) {
    // The device logger becomes the handle on first context use; install it
    // now so the capture sees everything that follows.
    log::installDeviceLogger();
    log::logHandle()->sinks().push_back(m_Sink);
}

LogCapture::~LogCapture() {
    auto& sinks = log::logHandle()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_Sink), sinks.end());
}

std::vector<std::string> LogCapture::messages() const { return m_Sink->messages(); }

int LogCapture::count(const std::string& text) const {
    int n = 0;
    for (const auto& m : messages())
        if (m.find(text) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() { m_Sink->clear(); }

}  // namespace kelo::test
