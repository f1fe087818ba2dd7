#pragma once
// The replay's reads from its file in blocks: one stdio call (and one stream
// lock) per block of records rather than three per record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace kelo {

class ReplayBuffer {
public:
    static constexpr size_t kBlockBytes = 32 * 1024;

    // Forget what was read ahead: a new file comes next.
    void clear() { m_Next = m_End = 0; }

    // The next byte of file, or EOF.
    int nextByte(std::FILE* file) {
        if (m_Next == m_End && !refill(file)) return EOF;
        return m_Bytes[m_Next++];
    }

    // The byte ahead bytes past the next one when it has been read ahead
    // already, else kNotReadAhead (nothing is read for it).
    static constexpr int kNotReadAhead = -2;
    int peekByte(size_t ahead) const { return ahead < m_End - m_Next ? m_Bytes[m_Next + ahead] : kNotReadAhead; }

    // Up to count bytes of file into out; fewer only at the end of the file.
    size_t read(std::FILE* file, uint8_t* out, size_t count);

private:
    bool refill(std::FILE* file);

    std::unique_ptr<uint8_t[]> m_Bytes = std::make_unique<uint8_t[]>(kBlockBytes);
    size_t m_Next = 0;
    size_t m_End = 0;
};

}  // namespace kelo
