// One Kelo_sins past the warm-up against its floor: the optical solve and
// the four filter steps (three group filters and the fused one) written as
// plain kernels, with the look-ahead of the fused state. The glue between
// them (the choice of the fused fix, the stillness and jump gates, the
// heading pull and its smoothing) is a few dozen operations; the floor takes
// the first valid group's fix for the fused filter.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "figures.h"
#include "floors/filter_floor.h"
#include "floors/optical_floor.h"
#include "fusion/air_head_driver.h"
#include "fusion/optical_solve.h"
#include "fusion/step_length.h"
#include "kelo/kelo_fusion.h"
#include "kit_streams.h"
#include "library_setup.h"
#include "wire/air_sample.h"

namespace kelo::bench {
namespace {
constexpr double kDt = fusion::StepLength::kRunningSeconds;
constexpr size_t kStreamSamples = 1200;  // ten seconds of the kit
// At 1200 samples for ten seconds, 300 calls are 2.5 seconds of the kit.
constexpr int kWarmUpCalls = 300;
// Index of the byte that tells whether a sample carries optical data; when it is zero, the filters
// step on inertial data alone.
constexpr uint8_t kOpticalByte = 4;

// The head unit's lever arms (groups 1, 2, 3, fused) and each group's offset
// to the common head point, body frame, m.
constexpr floor::Vec3 kLeverArms[4] = {{0.0638659f, -0.004747f, 0.0186035f},
                                       {-0.0030254f, 0.0080779f, 0.0214466f},
                                       {-0.0705691f, -0.004747f, 0.0186035f},
                                       {-0.00355f, 0.01478f, 0.0201f}};
constexpr floor::Vec3 kGroupOffsets[3] = {{-0.0672223f, 0.0090029f, 0.0012799f},
                                          {-0.0003246f, -0.0036566f, -0.0015634f},
                                          {0.0672223f, 0.0090029f, 0.0012799f}};
constexpr std::array<double, 3> kGroupFixSigma{0.004, 0.008, 0.004};
// Standard deviations per axis; the filter works with their squares, so 0.021 becomes a variance
// of 0.000441.
constexpr std::array<double, 3> kFusedFixSigma{0.021, 0.021, 0.021};

// Indices 0 to 2 are the three groups and index 3 is the fused filter, in the order of kLeverArms.
// The results are members so that the caller can keep the whole struct and no part of the work is
// dropped.
struct PlainAirHead {
    std::array<floor::PlainFilter, 4> filters;
    std::array<floor::PlainOutput, 4> outputs;
    floor::PlainNav predicted;
    floor::OpticalResult optical;
};

void initPlainAirHead(PlainAirHead& h) {
    for (size_t k = 0; k < 4; ++k)
        floor::initPlainFilter(h.filters[k], kLeverArms[k], k == 3 ? kFusedFixSigma : kGroupFixSigma);
}

// One call takes one sample through the optical solve, the three group filters, the choice of a
// fix, the fused filter and the look-ahead. Each stage reads what the one before has just written,
// so the order matters.
void plainSins(PlainAirHead& h, const sim::AirHeadSample& s) {
    const float* imu = s.imu.values;
    const floor::Vec3 force{imu[0], imu[1], imu[2]}, rate{imu[3], imu[4], imu[5]};
    // Cleared on every call; otherwise a sample without optical data would feed the last frame's
    // fixes to the filters again.
    h.optical = floor::OpticalResult{};
    if (s.bytes[kOpticalByte]) floor::opticalSolve(s.bytes.data(), h.optical);
    for (size_t k = 0; k < 3; ++k)
        floor::airStep(h.filters[k], rate, force, h.optical.fix[k], h.optical.valid[k], h.outputs[k], kDt);
    floor::Vec3 fix{};
    bool valid = false;
    // The middle group is preferred, then the first, then the third. With groups 0 and 2 valid, k
    // = 1 is skipped, 0 is taken and 2 is not looked at. With none valid, the fused filter still
    // steps, but without a fix.
    for (size_t k : {size_t(1), size_t(0), size_t(2)}) {
        if (!h.optical.valid[k]) continue;
        // The fused filter has not stepped yet, so this is its attitude from the previous call.
        const floor::Vec3 offset = floor::rotate(h.outputs[3].q, kGroupOffsets[k]);
        for (size_t i = 0; i < 3; ++i) fix[i] = h.outputs[k].position[i] + offset[i];
        valid = true;
        break;
    }
    floor::airStep(h.filters[3], rate, force, fix, valid, h.outputs[3], kDt);
    h.predicted = floor::lookAhead(h.filters[3], kDt);
}

// Takes the maximum so far and returns it raised by the worst axis of this pair, so calls can be
// chained over a stream.
float largest(float a, const floor::Vec3& x, const fusion::Vec3& y) {
    for (size_t i = 0; i < 3; ++i) a = std::max(a, std::fabs(x[i] - y[i]));
    return a;
}

// The floor's optical solve against the library's on every frame of the stream.
std::string checkOptical(const std::vector<sim::AirHeadSample>& stream, std::string& summary) {
    float position = 0.0f, heading = 0.0f;
    int headings = 0;
    for (const sim::AirHeadSample& s : stream) {
        if (!s.bytes[kOpticalByte]) continue;
        // Fresh for each frame, so a group's valid flag cannot carry over from an earlier one.
        std::array<fusion::InsMeasurement, 3> groups{};
        const fusion::OpticalHeading library = fusion::opticalStage(decodeAirSample(s.bytes.data()), groups);
        floor::OpticalResult plain;
        floor::opticalSolve(s.bytes.data(), plain);
        for (size_t k = 0; k < 3; ++k) {
            if (plain.valid[k] != (groups[k].valid != 0)) return "the floor's group fixes differ from the library's";
            // Runs for invalid groups as well, so both sides must also leave matching positions
            // there.
            position = largest(position, plain.fix[k], groups[k].position);
        }
        if (plain.headingValid != library.valid) return "the floor's optical heading differs from the library's";
        if (library.valid) {
            ++headings;
            // A plain difference in degrees without wrapping, so both sides must use the same
            // range: 179.9 against -179.9 would count as 359.8.
            heading = std::max(heading, std::fabs(plain.headingDegrees - library.degrees));
        }
    }
    summary = fmt::format(
        "optical solve against the library's on {} frames: fixes within {:.1e} m, {} headings "
        "within {:.1e} deg",
        stream.size(), position, headings, heading);
    if (!(position < 1e-5f && heading < 1e-2f)) return "the floor's optical solve differs: " + summary;
    return {};
}

// The floor's filter step against the library's driver step for the group 1
// and the fused configurations, fed the library's own group fixes.
std::string checkFilter(const std::vector<sim::AirHeadSample>& stream, std::string& summary) {
    float position = 0.0f, attitude = 0.0f;
    int compared = 0;
    // Index 0 stands for the group filters and index 3 for the fused one, which has its own fix
    // noise. Each configuration starts from new filters on both sides.
    for (size_t config : {size_t(0), size_t(3)}) {
        fusion::AirFilter library{};
        library.ins.init(kLeverArms[config]);
        // Set after init, which prepares the filter, so that the fused noise is what remains in r.
        if (config == 3) library.ins.r = fusion::diagonalOfSquares<3>(kFusedFixSigma);
        fusion::InsOutput libraryOut = fusion::initialInsOutput();
        floor::PlainFilter plain;
        floor::initPlainFilter(plain, kLeverArms[config], config == 3 ? kFusedFixSigma : kGroupFixSigma);
        floor::PlainOutput plainOut;
        for (int step = 0; step < 900; ++step) {
            const sim::AirHeadSample& s = stream[size_t(step) % stream.size()];
            std::array<fusion::InsMeasurement, 3> groups{};
            if (s.bytes[kOpticalByte]) fusion::opticalStage(decodeAirSample(s.bytes.data()), groups);
            // The fused configuration gets the middle group's fix as it is, without the offset
            // plainSins adds. That is enough here, as both filters receive the same input. Without
            // optical data the measurement stays invalid.
            fusion::InsMeasurement m = groups[config == 3 ? 1 : 0];
            const float* imu = s.imu.values;
            // Filled in after the copy from groups, which would otherwise overwrite the inertial
            // values.
            m.specificForce = {imu[0], imu[1], imu[2]};
            m.angularRate = {imu[3], imu[4], imu[5]};
            fusion::filterStep(library, m, libraryOut, kDt);
            // airStep takes the angular rate before the specific force, while the sample stores
            // force first, in values 0 to 2.
            floor::airStep(plain, {imu[3], imu[4], imu[5]}, {imu[0], imu[1], imu[2]}, m.position, m.valid != 0,
                           plainOut, kDt);
            // Both filters have already stepped; only the comparison is skipped. If
            // kLevellingSteps were 10, steps 0 to 11 would be left out and 12 would be the first
            // one compared.
            if (step <= fusion::kLevellingSteps + 1) continue;
            ++compared;
            position = largest(position, plainOut.position, libraryOut.position);
            const floor::Quat& q = plainOut.q;
            attitude = std::max({attitude, std::fabs(q.w - libraryOut.qw), std::fabs(q.x - libraryOut.qx),
                                 std::fabs(q.y - libraryOut.qy), std::fabs(q.z - libraryOut.qz)});
        }
    }
    summary = fmt::format(
        "filter step against the library's over {} steps: position within {:.1e} m, attitude "
        "within {:.1e}",
        compared, position, attitude);
    if (!(position < 1e-3f && attitude < 1e-3f)) return "the floor's filter step differs: " + summary;
    return {};
}
}  // namespace

int fusionFigure(const Options& options) {
    const char* id = "fusion";
    prepareProcess();
    const std::vector<sim::AirHeadSample> stream = airHeadStream(kStreamSamples);
    std::string optical, filter;
    // The filter check runs only once the optical check has passed, and both summaries end up in
    // the emitted row.
    if (std::string fault = checkOptical(stream, optical);
        !fault.empty() || !(fault = checkFilter(stream, filter)).empty())
        return failed(options, id, fault);

    // Kelo_sins is passed no filter object, so its state is set up here, before the first call.
    init_Kelo_sins();
    FusionOutput out{};
    // Each side has its own cycle, so both see the same samples in the same order however the
    // batches alternate.
    Cycle<sim::AirHeadSample> libraryInput(stream), plainInput(stream);
    auto libraryCall = [&] {
        const sim::AirHeadSample& s = libraryInput.next();
        // Value 13 of the last output goes back in as an argument; it is zero on the first call
        // because out starts zeroed.
        Kelo_sins(s.bytes.data(), &s.imu, &out, nullptr, out.values[13]);
        keep(out);
    };
    PlainAirHead plain;
    initPlainAirHead(plain);
    auto plainCall = [&] {
        plainSins(plain, plainInput.next());
        keep(plain);
    };
    for (int i = 0; i < kWarmUpCalls; ++i) {
        libraryCall();
        plainCall();
    }
    // Checked before timing, so that a library call that gives no real output is not measured as a
    // fast one.
    if (!std::isfinite(out.values[0]) || out.values[3] == 1.0f)
        return failed(options, id, "the library's fusion gave no output after its warm-up");
    const Batch floorBatch = [&](size_t n) { return nsPerItem(n, plainCall); };
    const Batch libraryBatch = [&](size_t n) { return nsPerItem(n, libraryCall); };
    const Interleaved m = interleave(floorBatch, libraryBatch, {options.pairs, options.batchSeconds});
    emit(options, ratioRow(id, "ns", m, 1.5, optical + "; " + filter));
    return 0;
}

}  // namespace kelo::bench
