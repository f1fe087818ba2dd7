#pragma once
// Where the headset's inertial sample comes from, for the Air head fusion
// step. Declared here, below the decoders that ask for it and the data links
// that answer, so that the sample flows up without either reaching the other.
#include "fusion/fusion_types.h"

namespace kelo {

// Asked once per Air head frame only: reading it may load the headset's
// library or take a region's lock, which no other frame kind needs.
class IHeadImuSource {
public:
    virtual ~IHeadImuSource() = default;
    virtual HeadImuRecord headImuRecord() = 0;
};

// A sample set beforehand (a frame that brought its own, tests, benchmarks).
class FixedHeadImu final : public IHeadImuSource {
public:
    explicit FixedHeadImu(const HeadImuRecord& record) : m_Record(record) {}
    void set(const HeadImuRecord& record) { m_Record = record; }
    HeadImuRecord headImuRecord() override { return m_Record; }

private:
    HeadImuRecord m_Record;
};

}  // namespace kelo
