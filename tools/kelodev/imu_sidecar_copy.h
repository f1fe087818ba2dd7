#pragma once
// The headset samples of a recording (FILE.imu, wire/imu_sidecar_record.h)
// beside a copy of the recording or of a part of it, for the life of the
// object. The samples go with the records by index, so a copy of the records
// from record N carries the samples of those records, their indices less N.
#include <string>

#include "recording_check.h"

namespace kelodev {

class SamplesBesideCopy {
public:
    // Writes the samples of `range` beside `copy` (private, never over a file
    // already there). Nothing is written when the recording has no sample
    // file or none of its samples is in the range; a file whose header is not
    // this format's is copied as it is, so that the library refuses it beside
    // the copy as it would beside the recording. A failure is warned about on
    // standard error and the copy plays without samples.
    SamplesBesideCopy(const std::string& recording, const std::string& copy, RecordRange range = {});
    ~SamplesBesideCopy();  // removes what it wrote
    SamplesBesideCopy(const SamplesBesideCopy&) = delete;
    SamplesBesideCopy& operator=(const SamplesBesideCopy&) = delete;

private:
    std::string m_Path;  // what was written, else empty
};

}  // namespace kelodev
