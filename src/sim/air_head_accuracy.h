#pragma once
// How far a decoder's Air head is from the kit's ground truth: the RMS and
// largest position error and the heading-offset error, over the frames after
// a warm-up. Shared by the end-to-end test and the accuracy printer.
#include <cstddef>

#include "kelo/kelo_data.h"
#include "sim/truth_math.h"

namespace kelo::sim {

// The head point in the tracking frame (z up) that a decoded record shows:
// the record has y up and its height lowered by the origin height.
V3 trackingPointOf(const HeadData& head);

struct AirHeadAccuracy {
    size_t positions = 0;
    double rmsPositionError = 0.0;  // m
    double maxPositionError = 0.0;  // m
    size_t headings = 0;
    double lastHeadingError = 0.0;  // rad, signed
    double maxHeadingError = 0.0;   // rad, magnitude
};

class AirHeadAccuracyMeter {
public:
    void addPosition(const V3& truth, const V3& measured);
    // A heading offset the decoder reported against the kit's yaw offset.
    void addHeadingOffset(double truth, double measured);
    AirHeadAccuracy result() const;

private:
    AirHeadAccuracy m_Result;
    double m_SquaredSum = 0.0;
};

}  // namespace kelo::sim
