/*
 * Serves reads of any length from one block, refilled only once it is used up.
 */
#include "core/replay_buffer.h"

#include <algorithm>
#include <cstring>

namespace kelo {

bool ReplayBuffer::refill(std::FILE* file) {
    m_Next = 0;
    m_End = std::fread(m_Bytes.get(), 1, kBlockBytes, file);
    return m_End > 0;
}

size_t ReplayBuffer::read(std::FILE* file, uint8_t* out, size_t count) {
    size_t copied = 0;
    while (copied < count) {
        // An empty refill leaves both indexes at 0, so the next call tries the file again.
        if (m_Next == m_End && !refill(file)) break;
        const size_t n = std::min(count - copied, m_End - m_Next);
        std::memcpy(out + copied, m_Bytes.get() + m_Next, n);
        m_Next += n;
        copied += n;
    }
    return copied;
}

}  // namespace kelo
