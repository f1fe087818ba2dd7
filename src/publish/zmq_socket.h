#pragma once
// One libzmq socket, closed exactly once by its owner, and the receive that
// reads a whole message of any shape safely. A socket is used by one thread
// at a time; docs/zmq.md says which thread owns which.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace kelo {

// What one receive found.
struct ReceivedMessage {
    bool received = false;   // a message was taken off the socket
    size_t frames = 0;       // frames it had
    bool hasPayload = false; // it had the frame the caller wanted
    size_t payloadSize = 0;  // that frame's full size (may exceed what was copied)
};

class ZmqSocket {
public:
    ZmqSocket() = default;
    // Creates a socket of type on context; valid() tells whether it exists.
    ZmqSocket(void* context, int type);
    ~ZmqSocket() { close(); }
    ZmqSocket(ZmqSocket&& other) noexcept;
    ZmqSocket& operator=(ZmqSocket&& other) noexcept;
    ZmqSocket(const ZmqSocket&) = delete;
    ZmqSocket& operator=(const ZmqSocket&) = delete;

    bool valid() const { return m_Socket != nullptr; }
    void* get() const { return m_Socket; }
    void close();

    bool setInt(int option, int value);
    bool setInt64(int option, int64_t value);
    // The zmq_bind / zmq_connect result: 0, or -1 with errno set.
    int bind(const std::string& endpoint);
    int connect(const std::string& endpoint);

    // Takes one whole message without blocking: skips skipFrames frames, copies
    // up to capacity bytes of the next one into buffer (the bytes after what
    // arrived stay as they were) and discards any further frames, so the next
    // receive starts at a message boundary.
    ReceivedMessage receive(size_t skipFrames, uint8_t* buffer, size_t capacity);
    // Sends size bytes as one frame without blocking; false when dropped.
    bool sendNow(const void* data, size_t size);

private:
    void* m_Socket = nullptr;
};

// waitReadable's time-out that waits until a message comes.
constexpr int kZmqWaitWithoutBound = -1;

// Waits at most timeoutMs (or kZmqWaitWithoutBound) until one of sockets has
// a message to read. Bit i of the result is set when the i-th one has one; 0
// on time-out or error.
unsigned waitReadable(std::initializer_list<ZmqSocket*> sockets, int timeoutMs);

// Two PAIR sockets joined in process: what one thread writes to the writer,
// the thread that owns the reader reads.
struct InprocPair {
    ZmqSocket writer;
    ZmqSocket reader;

    // Binds the reader to endpoint and connects the writer; false (both
    // closed) when either fails.
    bool open(void* context, const char* endpoint);
    void close();
};

// Ends another thread's waitReadable, one that waits on reader() beside its
// own sockets: a thread that wants it to look at its state again calls wake().
class ZmqWakeUp {
public:
    bool open(void* context, const char* endpoint) { return m_Pair.open(context, endpoint); }
    void close() { m_Pair.close(); }
    // Never blocks. Calls are serialised by the owner (one thread at a time).
    void wake();
    // The waiting thread, once woken: takes every wake-up waiting.
    void drain();
    ZmqSocket& reader() { return m_Pair.reader; }

private:
    InprocPair m_Pair;
};

}  // namespace kelo
