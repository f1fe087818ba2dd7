// The fusion's cost per call: one Kelo_sins (four filters, the optical stage,
// the group fusion), one controller step, and the error-state filter's
// covariance propagation and position update as the library runs it next to
// the same arithmetic written as a tight Eigen fixed-size kernel. The ratio
// of the last two says what the plain index-order loops cost.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <vector>

#include "base/logging.h"
#include "fusion/controller_filter.h"
#include "fusion/ins_filter.h"
#include "kelo/kelo_fusion.h"
#include "sim/air_head_kit.h"

namespace {
using namespace kelo;
constexpr double kDt = fusion::StepLength::kRunningSeconds;

// Ten seconds of the kit with noise, drops and outliers, replayed in a loop.
const std::vector<sim::AirHeadSample>& kitStream() {
    static const std::vector<sim::AirHeadSample> stream = [] {
        sim::AirHeadSettings settings;
        settings.noise = sim::AirHeadNoise::realistic();
        sim::AirHeadKit kit(settings);
        std::vector<sim::AirHeadSample> samples;
        for (int i = 0; i < 1200; ++i) samples.push_back(kit.next());
        return samples;
    }();
    return stream;
}

void BM_KeloSins(benchmark::State& state) {
    log::logHandle()->set_level(spdlog::level::off);
    const std::vector<sim::AirHeadSample>& stream = kitStream();
    init_Kelo_sins();
    FusionOutput out{};
    size_t i = 0;
    for (auto _ : state) {
        const sim::AirHeadSample& s = stream[i];
        i = (i + 1) % stream.size();
        Kelo_sins(s.bytes.data(), &s.imu, &out, nullptr, out.values[13]);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeloSins);

void BM_ControllerStep(benchmark::State& state) {
    fusion::ControllerFilter filter{};
    fusion::initControllerFilter(filter);
    ControllerData out{};
    fusion::ControllerSample sample{};
    sample.accel = {3.0f, -2.0f, 975.0f};
    sample.gyro = {40.0f, -25.0f, 60.0f};
    sample.valid = 1;
    uint32_t n = 0;
    for (auto _ : state) {
        sample.position = {0.2f + 1e-4f * float(n % 100), 1.1f, -1.5f};
        ++n;
        fusion::controllerStep(filter, sample, out, kDt);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ControllerStep);

// An error-state filter in the middle of its run: a turned attitude, a full
// covariance, a fix pending every step.
fusion::InsFilter runningFilter() {
    fusion::InsFilter f{};
    f.init({0.01f, -0.02f, 0.03f});
    f.nav.q = fusion::normalise({0.95f, 0.05f, -0.1f, 0.28f});
    f.increments.angle = {0.002f, 0.001f, -0.003f};
    f.increments.velocity = {float(0.4 * kDt), float(-0.3 * kDt), float(9.9 * kDt)};
    for (int i = 0; i < 50; ++i) {
        f.fixSlot = {f.nav.position, 1};
        f.eskfStep(kDt);
    }
    return f;
}

void BM_ErrorStateStepLibrary(benchmark::State& state) {
    fusion::InsFilter f = runningFilter();
    for (auto _ : state) {
        f.fixSlot = {f.nav.position, 1};
        f.eskfStep(kDt);
        benchmark::DoNotOptimize(f.p15);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorStateStepLibrary);

// The same propagation and update (F from the attitude and the specific
// force, P = Phi P Phi' + Q dt, S, K, x, P -= K S K', symmetrised, clamped),
// with Eigen's fixed-size float matrices.
void BM_ErrorStateStepEigenKernel(benchmark::State& state) {
    using Mat15 = Eigen::Matrix<float, 15, 15>;
    const fusion::InsFilter f = runningFilter();
    Mat15 p, q;
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 15; ++j) {
            p(i, j) = f.p15(size_t(i), size_t(j));
            q(i, j) = f.q15(size_t(i), size_t(j));
        }
    Eigen::Matrix<float, 3, 15> h = Eigen::Matrix<float, 3, 15>::Zero();
    h.block<3, 3>(0, 6).setIdentity();
    const Eigen::Matrix3f r = Eigen::Vector3f(1.6e-5f, 6.4e-5f, 1.6e-5f).asDiagonal();
    const Eigen::Quaternionf attitude(0.95f, 0.05f, -0.1f, 0.28f);
    const Eigen::Vector3f dV(float(0.4 * kDt), float(-0.3 * kDt), float(9.9 * kDt));
    Eigen::Matrix<float, 15, 1> x = Eigen::Matrix<float, 15, 1>::Zero();
    const Eigen::Vector3f z(0.001f, -0.002f, 0.0005f);
    const float dt = float(kDt);
    for (auto _ : state) {
        const Eigen::Matrix3f rot = attitude.normalized().toRotationMatrix();
        const Eigen::Vector3f fN = rot * dV / dt;
        Mat15 fm = Mat15::Zero();
        fm.block<3, 3>(0, 9) = -rot;
        fm.block<3, 3>(3, 0) << 0, -fN.z(), fN.y(), fN.z(), 0, -fN.x(), -fN.y(), fN.x(), 0;
        fm.block<3, 3>(3, 12) = rot;
        fm.block<3, 3>(6, 3).setIdentity();
        const Mat15 phi = Mat15::Identity() + fm * dt;
        x = phi * x;
        p = phi * p * phi.transpose() + q * dt;
        const Eigen::Matrix3f s = h * p * h.transpose() + r;
        const Eigen::Matrix<float, 15, 3> k = p * h.transpose() * s.inverse();
        x += k * (z - h * x);
        p -= k * s * k.transpose();
        p = (0.5f * (p + p.transpose())).eval();
        p.diagonal() = p.diagonal().cwiseMax(0.0f);
        x.setZero();
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorStateStepEigenKernel);

}  // namespace

BENCHMARK_MAIN();
