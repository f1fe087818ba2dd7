#pragma once
// The headset samples beside a recording being replayed
// (wire/imu_sidecar_record.h). A sample belongs to a record by the record's
// index, not by time: the replay hands each Air head frame the sample it was
// fused with whatever the pace (a recording of the library's own plays as
// fast as the loop runs). The replay drives it: opened and closed on the
// client's thread outside the replay's lock, read on the work thread under
// it, as the recording itself.
//
// A sidecar that does not fit its recording (wrong magic, version or sample
// size, a length that is not whole samples, a record beyond the recording's
// end, samples out of order, a sample whose frame check is not its record's)
// is refused with one warning, and the replay goes on without it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/file_handle.h"
#include "core/replay_buffer.h"
#include "kelo/kelo_fusion.h"
#include "wire/imu_sidecar_record.h"

namespace kelo {

class ImuSidecarReader {
public:
    ImuSidecarReader() = default;

    // The sidecar of the recording at recordingPath, which is recordingBytes
    // long. No sidecar there: none, without a word.
    static ImuSidecarReader open(const std::string& recordingPath, uint64_t recordingBytes);

    // The replay delivered the record at index with these 64 frame bytes.
    void delivered(uint64_t index, const uint8_t* frame);
    // The sample of the record delivered last, when the sidecar has one.
    std::optional<HeadImuRecord> sample() const { return m_Current; }
    // Why the sidecar was refused (the reason its warning gives); empty
    // while it is taken or when there is none.
    const std::string& refusal() const { return m_Refusal; }

private:
    bool readNext();
    void refuse(const std::string& reason);

    FileHandle m_File;
    std::string m_Path;
    ReplayBuffer m_ReadAhead;  // of m_File
    std::optional<ImuSidecarSample> m_Next;  // the next sample in the file
    std::optional<HeadImuRecord> m_Current;
    std::string m_Refusal;
};

}  // namespace kelo
