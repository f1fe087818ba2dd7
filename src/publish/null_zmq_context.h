#pragma once
// Publishing without ZeroMQ: the context a build without the socket layer
// uses. Records handed to it go nowhere; initialisation always succeeds.
#include <atomic>

#include "publish/publisher.h"

namespace kelo {

class NullPublisher : public IPublisher {
public:
    void SetWithWindowsKeloData(const KeloData&, bool) override {}
    void SetHangCeiling(bool) override {}
    bool IsRunning() const override { return false; }
    void AddDoubleClickBits(int, uint32_t) override {}
    void SetRecenterFlag() override {}
    void SetHeadOffset(const KELOVR::KVector3&) override {}
    bool SendDeviceMessage(const uint8_t*) override { return false; }
};

class NullZmqContext final : public IZmqContext {
public:
    bool IsInitialized() const override { return m_Initialized; }
    bool Init() override;
    void Start() override {}
    void Stop() override {}
    IPublisher& publisher() override { return m_Publisher; }

private:
    std::atomic<bool> m_Initialized{false};
    NullPublisher m_Publisher;
};

}  // namespace kelo
