#pragma once
// The first generation's split frames: halves 0xA5 and 0xA6 with big-endian
// fields in one of two layouts chosen by the firmware version in the second
// half. Class 1 carries raw inertial samples for the controller filters,
// class 2 finished poses that are smoothed here.
#include <cstdint>

#include "decode/first_gen_shared.h"
#include "decode/split_smoothing.h"
#include "wire/frame.h"

namespace kelo {

class TrackingState;

class SplitFrameDecoder {
public:
    SplitFrameDecoder(FirstGenShared& shared, int64_t nowMs);
    void decode(TrackingState& state, const uint8_t* frame);
    // The layout class of a firmware version: 1, 2 or 0 for unknown.
    static int layoutClass(uint8_t major, uint8_t minor, uint8_t patch);

private:
    void decodeFirstHalfClass1(TrackingState& state);
    void decodeSecondHalfClass1(TrackingState& state);
    void decodeClass2(TrackingState& state);

    FirstGenShared& m_Shared;
    Frame m_First{};
    Frame m_Second{};
    firstgen::KalmanGroup<3> m_LeftPosition = firstgen::positionKalman();
    firstgen::KalmanGroup<4> m_LeftRotation = firstgen::rotationKalman();
    firstgen::KalmanGroup<3> m_RightPosition = firstgen::positionKalman();
    firstgen::KalmanGroup<4> m_RightRotation = firstgen::rotationKalman();
    firstgen::KalmanGroup<3> m_HeadPosition = firstgen::positionKalman();
    firstgen::StillnessHold m_LeftHold, m_RightHold, m_HeadHold;
};

}  // namespace kelo
