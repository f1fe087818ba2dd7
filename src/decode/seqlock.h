#pragma once
// A single-writer, many-reader snapshot of a small fixed-layout record. The
// writer (the frame thread) never waits; a reader retries while a write is in
// flight, so it always returns a record that was stored whole. Every shared
// word is an atomic, which keeps the race detector quiet without a lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

#include "base/packed_record_access.h"

namespace kelo {

template <typename T>
class SeqLock {
    static_assert(std::is_trivially_destructible_v<T>, "byte images only");
    static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

public:
    KELO_PACKED_RECORD_ACCESS SeqLock() { store(T{}); }

    // One writer at a time (the caller serialises writers). Each word goes
    // from the record straight into the shared words, no staging copy.
    void store(const T& value) noexcept {
        const auto* bytes = static_cast<const unsigned char*>(static_cast<const void*>(&value));
        const uint32_t seq = m_Sequence.load(std::memory_order_relaxed);
        m_Sequence.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        constexpr size_t kWholeWords = sizeof(T) / sizeof(uint64_t);
        // Unrolled whole: one load and one store per word, no loop.
#pragma GCC unroll 64
        for (size_t i = 0; i < kWholeWords; ++i) {
            uint64_t word;
            std::memcpy(&word, bytes + i * sizeof word, sizeof word);
            m_Words[i].store(word, std::memory_order_relaxed);
        }
        if constexpr (kWholeWords < kWords) {
            uint64_t tail = 0;
            std::memcpy(&tail, bytes + kWholeWords * sizeof tail, sizeof(T) - kWholeWords * sizeof tail);
            m_Words[kWholeWords].store(tail, std::memory_order_relaxed);
        }
        m_Sequence.store(seq + 2, std::memory_order_release);
    }

    T load() const noexcept {
        uint64_t words[kWords];
        for (;;) {
            const uint32_t before = m_Sequence.load(std::memory_order_acquire);
            if (before & 1u) {
                std::this_thread::yield();
                continue;
            }
            for (size_t i = 0; i < kWords; ++i) words[i] = m_Words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_Sequence.load(std::memory_order_relaxed) == before) break;
        }
        T value;
        std::memcpy(static_cast<void*>(&value), words, sizeof(T));
        return value;
    }

private:
    std::atomic<uint32_t> m_Sequence{0};
    std::atomic<uint64_t> m_Words[kWords] = {};
};

}  // namespace kelo
