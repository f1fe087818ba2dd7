#pragma once
// The frame key of the settings as the context last read it ("sFrameKey"):
// the client's thread writes it when the setting changes or the data check
// is turned on, the dispatching thread reads it for each first-generation
// version reply it deciphers.
#include <mutex>

#include "wire/xxtea.h"

namespace kelo {

class FrameKeyStore {
public:
    void set(const xxtea::Key& key) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Key = key;
    }
    xxtea::Key get() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Key;
    }

private:
    mutable std::mutex m_Mutex;  // guards m_Key
    xxtea::Key m_Key{};
};

}  // namespace kelo
