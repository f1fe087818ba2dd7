#pragma once
// The headset samples a recording's Air head frames were fused with, written
// beside the recording (wire/imu_sidecar_record.h). The recorder drives it:
// created and closed with the recording on the client's thread, written on
// the frame thread under the recorder's lock, like the recording itself.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kelo/kelo_fusion.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace kelo {

class ImuSidecarWriter {
public:
    // Writes all of the bytes at the file's position: the recorder's, which
    // a test makes fail like a full disk.
    using WriteFunction = platform::FileOutcome (*)(platform::File& file, std::span<const uint8_t> bytes);

    ImuSidecarWriter() = default;

    // Creates (mode 0600) or empties the sidecar of the recording at
    // recordingPath and writes its header. A sidecar that cannot be made is
    // logged once; the recording goes on without one.
    static ImuSidecarWriter create(const std::string& recordingPath, WriteFunction write,
                                   const platform::IClock& clock = platform::SystemClock::instance());

    // The record at index was written with these frame bytes; a sample
    // added next belongs to it.
    void recorded(uint64_t index, std::span<const uint8_t> frame);
    // The sample the frame of the record just written was fused with; one
    // per record at most. A failed write (a full disk) ends the file at its
    // last whole sample, logs once and adds nothing more.
    void add(const HeadImuRecord& sample);
    // Closes the file. One that got no sample is removed: a recording
    // without Air head frames has no sidecar.
    void close();

private:
    platform::File m_File;
    std::string m_Path;
    WriteFunction m_Write = nullptr;
    const platform::IClock* m_Clock = nullptr;
    int64_t m_StartNs = 0;
    uint64_t m_Samples = 0;
    bool m_Failed = false;
    struct Pending {
        uint64_t record;
        uint32_t frameCheck;
    };
    std::optional<Pending> m_Pending;  // the record just written, until its sample
};

}  // namespace kelo
