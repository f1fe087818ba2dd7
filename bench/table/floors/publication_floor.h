#pragma once
// The publication's floor, apart from the library's code: the record copied
// into a mapped file under a process-shared robust mutex, the event pulse
// (sequence increment and one shared FUTEX_WAKE) and one non-blocking
// zmq_send of the 322 bytes on a PUB socket of its own. The files have the
// layout of docs/named-regions.md, in a folder of the bench's own.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelo::bench::floor {

class PublicationFloor {
public:
    static constexpr size_t kRecordBytes = 322;

    // The three files under folder/name, and a PUB socket bound to the loopback port.
    PublicationFloor(const std::string& folder, const std::string& name, void* zmqContext, int pubPort);
    ~PublicationFloor();
    PublicationFloor(const PublicationFloor&) = delete;
    PublicationFloor& operator=(const PublicationFloor&) = delete;

    // The floor, or null when its files or its socket cannot be set up.
    static std::unique_ptr<PublicationFloor> open(const std::string& folder, const std::string& name, void* zmqContext,
                                                  int pubPort);

    bool ok() const { return m_Data && m_Mutex && m_Sequence && m_Pub; }
    void publish(const uint8_t* record);
    const uint8_t* data() const { return m_Data; }
    int port() const { return m_Port; }
    uint32_t pulses() const { return __atomic_load_n(m_Sequence, __ATOMIC_ACQUIRE); }

private:
    uint8_t* m_Data = nullptr;
    uint8_t* m_MutexFile = nullptr;
    pthread_mutex_t* m_Mutex = nullptr;
    uint8_t* m_EventFile = nullptr;
    uint32_t* m_Sequence = nullptr;
    void* m_Pub = nullptr;
    int m_Port;
};

}  // namespace kelo::bench::floor
