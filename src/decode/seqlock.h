#pragma once
// A single-writer, many-reader snapshot of a small fixed-layout record. The
// writer (the frame thread) never waits; a reader retries while a write is in
// flight, so it always returns a record that was stored whole. Every shared
// word is an atomic, which keeps the race detector quiet without a lock.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

#include "base/packed_record_access.h"

namespace kelo {

template <typename T>
class SeqLock {
    static_assert(std::endian::native == std::endian::little, "the tail word is assembled in the little-endian order");
    static_assert(std::is_trivially_destructible_v<T>, "byte images only");
    static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

public:
    KELO_PACKED_RECORD_ACCESS SeqLock() { store(T{}); }

    // One writer at a time (the caller serialises writers). Each word goes
    // from the record straight into the shared words, no staging copy.
    void store(const T& value) noexcept { storeWords(value, nullptr); }

    // The same, leaving the stored record in copy too: one pass over the
    // record for both. copy may be value itself.
    void store(const T& value, T& copy) noexcept { storeWords(value, &copy); }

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
    void storeWords(const T& value, T* copy) noexcept {
        const auto* bytes = static_cast<const unsigned char*>(static_cast<const void*>(&value));
        auto* copyBytes = static_cast<unsigned char*>(static_cast<void*>(copy));
        const uint32_t seq = m_Sequence.load(std::memory_order_relaxed);
        m_Sequence.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        constexpr size_t kWholeWords = sizeof(T) / sizeof(uint64_t);
        // Unrolled whole: one load and one store (two with a copy) per word, no loop.
#pragma GCC unroll 64
        for (size_t i = 0; i < kWholeWords; ++i) {
            uint64_t word;
            std::memcpy(&word, bytes + i * sizeof word, sizeof word);
            m_Words[i].store(word, std::memory_order_relaxed);
            if (copyBytes) std::memcpy(copyBytes + i * sizeof word, &word, sizeof word);
        }
        if constexpr (kWholeWords < kWords) {
            constexpr size_t kTailBytes = sizeof(T) - kWholeWords * sizeof(uint64_t);
            // Assembled in a register: a word put together in memory from
            // narrower stores and read back at once waits for those stores.
            const unsigned char* tailBytes = bytes + kWholeWords * sizeof(uint64_t);
            uint64_t tail = 0;
            for (size_t b = 0; b < kTailBytes; ++b) tail |= uint64_t(tailBytes[b]) << (8 * b);
            m_Words[kWholeWords].store(tail, std::memory_order_relaxed);
            if (copyBytes) std::memmove(copyBytes + kWholeWords * sizeof tail, tailBytes, kTailBytes);
        }
        m_Sequence.store(seq + 2, std::memory_order_release);
    }

    std::atomic<uint32_t> m_Sequence{0};
    std::atomic<uint64_t> m_Words[kWords] = {};
};

}  // namespace kelo
