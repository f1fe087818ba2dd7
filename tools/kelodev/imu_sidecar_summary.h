#pragma once
// The headset samples beside a recording (FILE.imu), as `kelodev inspect`
// reports them: what the file holds, and whether the library's replay takes
// it, found by the library's own replay of the recording.
#include <cstdint>
#include <optional>
#include <string>

#include "wire/imu_sidecar_record.h"

namespace kelodev {

struct ImuSidecarSummary {
    std::string path;
    bool present = false;  // a file of that name, whatever it is
    std::optional<uint64_t> bytes;  // when it is a regular file
    // With a header of this format: the whole samples, the first and the last.
    std::optional<uint64_t> samples;
    std::optional<kelo::ImuSidecarSample> first;
    std::optional<kelo::ImuSidecarSample> last;
    // Whether a replay of the recording uses the samples to its end; when
    // not, the reason the library gives.
    bool accepted = false;
    std::string refusal;
};

// Looks at the sample file beside the recording at recordingPath, which has
// been found to be one. Reads the recording as far as a replay goes.
ImuSidecarSummary summariseImuSidecar(const std::string& recordingPath);

}  // namespace kelodev
