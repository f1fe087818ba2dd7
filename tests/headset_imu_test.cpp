// The headset's inertial sample for real: the headset library found at its
// places and loaded (stand-ins with and without its entry points), the
// orientation region filled by another process, readings the fusion cannot
// use, and the sample each data mode hands to the decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "base/kelo_config.h"
#include "platform/headset_library.h"
#include "platform/memory_shared.h"
#include "platform/paths.h"
#include "support/fake_context_parts.h"
#include "support/log_capture.h"
#include "support/region_holder.h"
#include "transport/headset_imu_bridge.h"

using namespace kelo;
using namespace kelo::test;
namespace fs = std::filesystem;

namespace {
// Exercises the headset's inertial path with real shared objects, a real shared memory region
// written by a forked child, and a context whose decoder is a fake. The loader tests choose a path
// and open it. The bridge tests join nine values from the library with four from the region, and
// the context tests look at the sample that arrives with each frame in USB, network and replay
// mode. A test that depends on a particular orientation writes it to the region before it samples,
// and StandInControl changes the reading inside the library the bridge has loaded.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The stand-in library's default reading: 0.5, 1.5, … 10.5, converted.
const std::vector<float> kDefaultPoseConverted = {0.5f, -2.5f, 1.5f, 3.5f, -5.5f, 4.5f, 6.5f, -8.5f, 7.5f};

// Values 0 to 8 are the three vectors and 9 to 12 the quaternion, w first; first + count must not
// exceed 13.
std::vector<float> valuesOf(const HeadImuRecord& r, size_t first = 0, size_t count = 13) {
    return std::vector<float>(r.values + first, r.values + first + count);
}

// Another process writes the four orientation doubles (w, x, y, z) at bytes
// 192, 200, 208 and 216 of the headset orientation region, under its mutex.
void writeOrientationFromAnotherProcess(double w, double x, double y, double z) {
    // The child opens the region by name itself, so the bridge sees data that came through shared
    // memory and not through objects of its own process. The child leaves with _exit, which skips
    // the exit handlers and buffered output it inherited from the test.
    const pid_t child = ::fork();
    if (child == 0) {
        auto region = MemoryShared::create("{E239714C-83A0-4718-98CC-EE853C5E9232}");
        const double q[4] = {w, x, y, z};
        const bool written = region->withLocked([&](uint8_t* data, size_t) {
            for (int i = 0; i < 4; ++i) std::memcpy(data + 192 + 8 * i, &q[i], sizeof(double));
        });
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child guarantees that the write is complete before the caller takes its next
    // sample.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Sets the next reading of a stand-in library (the same loaded object the
// bridge calls: a second dlopen of a path shares it).
class StandInControl {
public:
    // Opening a loaded path again returns the same object and raises its reference count, so the
    // destructor's dlclose gives back just this reference and the bridge keeps its own.
    explicit StandInControl(const char* path) : m_Handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~StandInControl() {
        if (m_Handle) ::dlclose(m_Handle);
    }
    // Takes up to 11 values; the ones not given are set to 0, not left at the previous reading.
    void setPose(std::initializer_list<float> values) {
        float pose[11] = {};
        std::copy(values.begin(), values.end(), pose);
        reinterpret_cast<void (*)(const float*)>(::dlsym(m_Handle, "kelo_test_hmd_set_pose"))(pose);
    }
    // Lets a test check how often the library was really asked, which the samples alone cannot
    // show.
    int calls() { return reinterpret_cast<int (*)()>(::dlsym(m_Handle, "kelo_test_hmd_calls"))(); }

private:
    void* m_Handle;
};

std::string absolute(const std::string& relative) { return (fs::current_path() / relative).string(); }

// The folders come first because ofstream does not create them. The stream is a temporary, so the
// file is closed on return; its content is no library, which is enough where a path is chosen but
// not opened.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}
}  // namespace

// ---------------------------------------------------------------- loader

TEST(HmdLoader, SearchOrder) {
    // Begins with a slash because it is appended directly to the folders below.
    const std::string driver = "/KeloAllDrivers/huaweivx1pro/bin/linux64/libHmd.so";
    // The flags place files at several candidates at once, so each row shows which one wins. The
    // first row expects a path in the executable's folder even though no file exists there:
    // choosing a path is not a promise that it can be loaded.
    const struct {
        const char* what;
        bool configured, configuredExists, nextToExecutable, besideItsFolder;
        const char* chosen;  // below the case's folder
    } cases[] = {
        {"nothing anywhere", false, false, false, false, "/app/bin/libHmd.so"},
        {"driver package beside the executable's folder", false, false, false, true,
         "/app/KeloAllDrivers/huaweivx1pro/bin/linux64/libHmd.so"},
        {"in the executable's folder before beside it", false, false, true, true,
         "/app/bin/KeloAllDrivers/huaweivx1pro/bin/linux64/libHmd.so"},
        {"the setting before the driver package", true, true, true, true, "/custom/vendor-hmd.so"},
        {"a setting that names nothing is passed over", true, false, false, true,
         "/app/KeloAllDrivers/huaweivx1pro/bin/linux64/libHmd.so"},
    };
    LogCapture logs;
    int index = 0;
    for (const auto& c : cases) {
        // A folder per case keeps the files of one case from satisfying the search of another.
        const std::string root = absolute("case" + std::to_string(index++));
        fs::create_directories(root + "/app/bin");
        if (c.configuredExists) touch(root + "/custom/vendor-hmd.so");
        if (c.nextToExecutable) touch(root + "/app/bin" + driver);
        if (c.besideItsFolder) touch(root + "/app" + driver);
        const HmdSearch search{root + "/app/bin", c.configured ? root + "/custom/vendor-hmd.so" : ""};
        EXPECT_EQ(chooseHmdLibraryPath(search), root + c.chosen) << c.what;
    }
    // Two rows configure a path but only the last one leaves it without a file, hence exactly one
    // line.
    EXPECT_EQ(logs.count("sHmdLibraryPath"), 1) << "the setting that names nothing is logged";
    // A folder is not a library; without an executable folder there is no fallback.
    fs::create_directories("folder.so");
    // The setting exists here, but as a folder, and the empty executable folder leaves nothing to
    // fall back on, so the result is an empty path.
    EXPECT_EQ(chooseHmdLibraryPath({"", absolute("folder.so")}), "");
}

// The candidates are built and cut with the system's separators, so the
// driver package beside the executable's folder is found on every system.
TEST(HmdLoader, DriverPackageBesideTheExecutablesFolderWithTheSystemsSeparators) {
    using platform::joinPath;
    const std::string app = joinPath(absolute("native"), "app");
    const std::string executableFolder = joinPath(app, "bin");
    // Folder and file name come from the platform functions, unlike the literal Linux path in
    // SearchOrder, so the expectation follows the system the test runs on.
    const std::string package =
        joinPath(joinPath(app, platform::headsetDriverFolder()), platform::headsetLibraryFileName());
    fs::create_directories(executableFolder);
    touch(package);
    EXPECT_EQ(chooseHmdLibraryPath({executableFolder, ""}), package);
}

TEST(HmdLoader, WhatIsLoadedAndPrinted) {
    const std::string missing = absolute("empty") + "/libHmd.so";
    // The success line needs both entry points, while readings need just getRawPose; the second
    // row keeps these two apart. The messages are compared character by character, so their
    // spelling is part of what is pinned.
    const struct {
        const char* what;
        std::string configured;
        std::string printed;  // after the chosen path
        bool module, rawPose, hwvrPose;
    } cases[] = {
        {"both entry points", KELO_TEST_HMD_LIBRARY, "\nHuaWei Hmd.dll Load success!\n", true, true, true},
        {"no getHWVRPose: used, no success line", KELO_TEST_HMD_RAW_ONLY_LIBRARY, "", true, true, false},
        {"no getRawPose", KELO_TEST_HMD_NO_POSE_LIBRARY, "", true, false, false},
        {"nothing to load", "", "Can not loat Huawei Hmd.dll!\n", false, false, false},
    };
    fs::create_directories("empty");
    LogCapture logs;  // standard output only
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        // An object is expected even when nothing could be opened, so the queries below need no
        // null check and report false.
        auto hmd = HuaWeiHmd::load({absolute("empty"), c.configured});
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, (c.configured.empty() ? missing : c.configured) + c.printed) << c.what;
        EXPECT_EQ(hmd->hasModule(), c.module) << c.what;
        EXPECT_EQ(hmd->hasRawPose(), c.rawPose) << c.what;
        EXPECT_EQ(hmd->hasHWVRPose(), c.hwvrPose) << c.what;
        // Indices 0 and 10 are the first and last of the eleven values, so a reading copied short
        // would show. Without getRawPose the reading is zeros.
        const RawPose pose = hmd->getRawPose();
        EXPECT_EQ(pose.values[0], c.rawPose ? 0.5f : 0.0f) << c.what;
        EXPECT_EQ(pose.values[10], c.rawPose ? 10.5f : 0.0f) << c.what;
    }
}

// ---------------------------------------------------------------- bridge

TEST(HeadsetImuBridge, WithoutTheLibraryZeroVectorsAndTheRegionsOrientationLoaderTriedOnce) {
    LogCapture logs;
    int searches = 0;
    // The bridge is given a function instead of a fixed path; counting its calls shows when the
    // bridge searches again.
    HeadsetImuBridge bridge([&] {
        ++searches;
        return HmdSearch{absolute("nowhere"), ""};
    });
    ::testing::internal::CaptureStdout();
    // Nobody has written the region yet: four zeros.
    EXPECT_EQ(valuesOf(bridge.sample()), std::vector<float>(13, 0.0f));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::EndsWith("Can not loat Huawei Hmd.dll!\n"));

    // The first three numbers are exact in binary, but 0.1 is not, so the expectation uses
    // float(0.1), the double narrowed to a float.
    writeOrientationFromAnotherProcess(0.875, 0.125, -0.25, 0.1);
    ::testing::internal::CaptureStdout();
    const HeadImuRecord second = bridge.sample();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no second attempt, no second message";
    EXPECT_EQ(valuesOf(second, 0, 9), std::vector<float>(9, 0.0f));
    EXPECT_EQ(valuesOf(second, 9, 4), (std::vector<float>{0.875f, 0.125f, -0.25f, float(0.1)}));
    // Both samples together cause one search and one set of log lines: a failed load is
    // remembered, not repeated for every sample.
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(logs.count(" CreateHuaWei Hmd"), 1);
    EXPECT_EQ(logs.count("GetHuaWeiImuData():kelo_winform.cpp("), 1);
    ASSERT_NE(bridge.library(), nullptr);
    EXPECT_FALSE(bridge.library()->hasModule());
}

TEST(HeadsetImuBridge, LibraryReadingConvertedOncePerSample) {
    for (const char* path : {KELO_TEST_HMD_LIBRARY, KELO_TEST_HMD_RAW_ONLY_LIBRARY}) {
        HeadsetImuBridge bridge([&] { return HmdSearch{"", path}; });
        writeOrientationFromAnotherProcess(1, 0, 0, 0);
        StandInControl control(path);
        const HeadImuRecord sample = bridge.sample();
        EXPECT_EQ(valuesOf(sample, 0, 9), kDefaultPoseConverted) << path;
        EXPECT_EQ(valuesOf(sample, 9, 4), (std::vector<float>{1, 0, 0, 0})) << path;
        control.setPose({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        EXPECT_EQ(valuesOf(bridge.sample(), 0, 9), (std::vector<float>{1, -3, 2, 4, -6, 5, 7, -9, 8})) << path;
        // Two samples, two calls: the nine values of a sample come from a single reading and
        // cannot mix two moments.
        EXPECT_EQ(control.calls(), 2) << path;
    }
}

TEST(HeadsetImuBridge, WithoutGetRawPoseTheVectorsAreZero) {
    HeadsetImuBridge bridge([&] { return HmdSearch{"", KELO_TEST_HMD_NO_POSE_LIBRARY}; });
    writeOrientationFromAnotherProcess(0.5, 0.5, 0.5, 0.5);
    // The orientation does not depend on the library: it still arrives from the region when the
    // vectors are zero.
    EXPECT_EQ(valuesOf(bridge.sample()), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(HeadsetImuBridge, ANewPlaceIsTriedOnlyWhileNoLibraryGivesReadings) {
    LogCapture logs;
    std::string configured = absolute("missing/libHmd.so");
    int searches = 0;
    // configured is captured by reference, so assigning to it below changes what the next search
    // returns.
    HeadsetImuBridge bridge([&] {
        ++searches;
        return HmdSearch{"", configured};
    });
    EXPECT_EQ(valuesOf(bridge.sample(), 0, 9), std::vector<float>(9, 0.0f));
    bridge.sample();
    EXPECT_EQ(searches, 1);

    // The first path loads but has no getRawPose, so it must not end the search; the second gives
    // readings and does. With the failed search before the loop that makes 1 + 2 = 3.
    for (const char* path : {KELO_TEST_HMD_NO_POSE_LIBRARY, KELO_TEST_HMD_LIBRARY}) {
        configured = path;
        bridge.searchChanged();
        bridge.sample();
    }
    EXPECT_EQ(searches, 3) << "a library without getRawPose gives no readings: the next place is tried";
    EXPECT_EQ(valuesOf(bridge.sample(), 0, 9), kDefaultPoseConverted);

    configured = KELO_TEST_HMD_RAW_ONLY_LIBRARY;
    // The announcement alone must not cause a search now, because the loaded library already gives
    // readings.
    bridge.searchChanged();
    EXPECT_EQ(valuesOf(bridge.sample(), 0, 9), kDefaultPoseConverted);
    EXPECT_EQ(searches, 3) << "the library that gives readings stays";
    EXPECT_EQ(bridge.library()->hasHWVRPose(), true);
}

TEST(HeadsetImuBridge, GarbageFromTheLibraryOrTheRegionIsHeldNeverHandedOn) {
    HeadsetImuBridge bridge([&] { return HmdSearch{"", KELO_TEST_HMD_LIBRARY}; });
    StandInControl control(KELO_TEST_HMD_LIBRARY);
    writeOrientationFromAnotherProcess(0.5, -0.5, 0.5, -0.5);
    // This sample gives the hold usable values to fall back on; without it the held parts would
    // come from the hold's initial sample.
    const HeadImuRecord good = bridge.sample();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The NaN at index 0 spoils the first vector and the infinity at index 4 the second, while 20,
    // 21, 22 must still pass as 20, -22, 21. The NaNs at indices 9 and 10 are outside the nine
    // values used and must do no harm.
    control.setPose({nan, 0, 0, 0, inf, 0, 20, 21, 22, nan, nan});
    const HeadImuRecord held = bridge.sample();
    EXPECT_EQ(valuesOf(held, 0, 6), valuesOf(good, 0, 6)) << "specific force and rate held";
    EXPECT_EQ(valuesOf(held, 6, 3), (std::vector<float>{20, -22, 21})) << "the usable third vector passes";

    // Doubles the fusion cannot use, including ones beyond the float range.
    for (double bad : {kNaN, kInf, -kInf, 1e300, 1e39}) {
        // 1e300 and 1e39 are finite doubles, but the largest float is about 3.4e38, so a
        // finiteness check before narrowing would not be enough to catch them.
        writeOrientationFromAnotherProcess(bad, 0, 0, 0);
        EXPECT_EQ(valuesOf(bridge.sample(), 9, 4), (std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f})) << bad;
    }
    writeOrientationFromAnotherProcess(0, 1, 0, 0);
    EXPECT_EQ(valuesOf(bridge.sample(), 9, 4), (std::vector<float>{0, 1, 0, 0})) << "a usable one is taken again";
}

// The orientation's writer keeping the region's mutex (a hung headset
// service) costs fresh orientations, never samples: each sample still comes
// with the library's reading and the last orientation read.
TEST(HeadsetImuBridge, AWriterHoldingTheRegionCostsFreshOrientationsNeverSamples) {
    RegionHolder holder(kHeadsetOrientationRegionName);  // forked before any thread
    LogCapture logs;
    HeadsetImuBridge bridge([&] { return HmdSearch{"", KELO_TEST_HMD_LIBRARY}; });
    StandInControl control(KELO_TEST_HMD_LIBRARY);
    writeOrientationFromAnotherProcess(0.5, -0.5, 0.5, -0.5);
    const std::vector<float> before = {0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_EQ(valuesOf(bridge.sample(), 9, 4), before);

    // Held only after one good sample, so the bridge has a last orientation to repeat while the
    // region is busy.
    ASSERT_TRUE(holder.hold());
    constexpr int kSamplesWhileHeld = 20;
    for (int i = 0; i < kSamplesWhileHeld; ++i) {
        // A different first value on each pass shows that the library is read afresh, where a
        // repeated old sample would fail at once.
        control.setPose({float(i), 0, 0});
        const HeadImuRecord sample = bridge.sample();
        EXPECT_EQ(sample.values[0], float(i)) << "the library's reading is fresh";
        EXPECT_EQ(valuesOf(sample, 9, 4), before) << "sample " << i;
    }
    EXPECT_TRUE(holder.release()) << "held all along, not given up on its own";
    // Twenty blocked samples produce one busy line: the change of state is logged, not every
    // skipped copy.
    EXPECT_EQ(logs.count(regionBusyLine("headset orientation", kHeadsetOrientationRegionName)), 1);

    // This has to follow the release, because the child needs the same mutex to write.
    writeOrientationFromAnotherProcess(0, 1, 0, 0);
    EXPECT_EQ(valuesOf(bridge.sample(), 9, 4), (std::vector<float>{0, 1, 0, 0}));
    // The line that reports the region free again carries the number of samples that went without
    // a fresh copy, here 20.
    EXPECT_EQ(logs.count(regionFreeLine("headset orientation", kHeadsetOrientationRegionName, kSamplesWhileHeld)), 1);
    EXPECT_EQ(logs.count("skipped copies"), 1);
}

// ---------------------------------------------------------------- context

namespace {
Bytes frame69() {
    Bytes f(64, 0);
    f[0] = 0x69;
    f[1] = 1;
    f[2] = 2;
    return f;
}

// The sample each 0x69 frame the decoder got came with.
std::vector<std::vector<float>> samplesSeen(FakeDecoder& decoder) {
    // Collected anew from the decoder's whole call history, in order, so the list keeps growing
    // across mode changes and tests can index into it or wait for its length.
    std::vector<std::vector<float>> out;
    for (const auto& c : decoder.calls())
        if (c.entry == "69") out.push_back(valuesOf(c.imu));
    return out;
}

// The parameter is a reference to an array so that sizeof gives 13 * 4 = 52 bytes; a plain array
// parameter would decay to a pointer and copy just its size.
Bytes payloadOf(const float (&values)[13]) {
    Bytes payload(52);
    std::memcpy(payload.data(), values, sizeof values);
    return payload;
}
}  // namespace

TEST(ContextImuSample, EachDataModeHandsItsOwnSampleToTheDecoder) {
    // Set before the first frame, because the first sample in USB mode triggers the search for the
    // library.
    KeloConfig::instance().setValue(configkey::kHmdLibraryPath, KELO_TEST_HMD_LIBRARY);
    writeOrientationFromAnotherProcess(1, 0, 0, 0);
    LogCapture logs;
    FakeContext fx;

    // USB: the headset library's reading and the region's orientation.
    Bytes frame = frame69();
    ::testing::internal::CaptureStdout();
    fx.context->onLibUsbNewData(frame.data());
    fx.context->onLibUsbNewData(frame.data());
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::HasSubstr("HuaWei Hmd.dll Load success!"));
    std::vector<float> usb = kDefaultPoseConverted;
    usb.insert(usb.end(), {1, 0, 0, 0});
    EXPECT_EQ(samplesSeen(*fx.decoder), (std::vector<std::vector<float>>{usb, usb}));
    // Asking the context directly must give the same sample as the decoder received, without
    // another frame.
    HeadImuRecord asked{};
    fx.context->GetHuaWeiImuData(asked);
    EXPECT_EQ(valuesOf(asked), usb);

    // Network: the record of the kind-10 datagram the frame came in.
    fx.context->EnableUDPDateMode("");
    // The network order ends in x, y, z, w, so 0.125 is w and comes first in the expected sample.
    const float record[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.25f, 0.5f, 0.75f, 0.125f};
    fx.udp->push(frame69(), kHeadsetDatagramKind, payloadOf(record));
    // Pushed without a kind or a record, to see which sample such a frame gets.
    fx.udp->push(frame69());
    fx.context->openKeloDeviceNoZMQ();
    // The count includes the two USB samples: 2 + 2 = 4. It has to be waited for, since
    // openKeloDeviceNoZMQ does not promise that the frames are decoded when it returns.
    ASSERT_TRUE(waitFor([&] { return samplesSeen(*fx.decoder).size() == 4; }));
    const std::vector<float> network = {1, -3, 2, 4, -6, 5, 7, -9, 8, 0.125f, 0.25f, 0.5f, 0.75f};
    EXPECT_EQ(samplesSeen(*fx.decoder)[2], network);
    EXPECT_EQ(samplesSeen(*fx.decoder)[3], network) << "a plain frame gets the last record again";

    // Replay: a recording holds no inertial record; the headset is taken to be at rest.
    fx.context->closeKeloDevice();
    // The work loop must have ended before the mode changes, or the network loop could still be
    // running when replay is set up.
    ASSERT_TRUE(waitFor([&] { return !fx.context->isWorkLoopRunning(); }));
    {
        // The recording is two leading bytes followed by one 64-byte frame. The enclosing block
        // closes the stream, so the data are on disk before replay opens the file.
        std::ofstream out("one.raw", std::ios::binary);
        out.put('W');
        out.put(0);
        out.write(reinterpret_cast<const char*>(frame.data()), 64);
    }
    fx.context->EnalebFileDataMode(L"one.raw");
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return samplesSeen(*fx.decoder).size() == 5; }));
    fx.context->closeKeloDevice();
    EXPECT_EQ(samplesSeen(*fx.decoder)[4], (std::vector<float>{0, 0, 9.806f, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

    // Back in USB mode the library loaded before is used; nothing is loaded again.
    ::testing::internal::CaptureStdout();
    fx.context->EnableUsbDataMode();
    fx.context->onLibUsbNewData(frame.data());
    // Loading prints a line that contains Hmd, so its absence shows that the library stayed loaded
    // through the network and replay modes.
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::Not(::testing::HasSubstr("Hmd")));
    EXPECT_EQ(samplesSeen(*fx.decoder).back(), usb);
    EXPECT_EQ(logs.count(" CreateHuaWei Hmd"), 1);
}

TEST(ContextImuSample, LibraryPathSetAfterAFailedLoadIsUsedAtOnce) {
    LogCapture logs;
    FakeContext fx;
    Bytes frame = frame69();
    // This frame makes the first search, which must fail for the test to mean anything; the nine
    // zeros checked below confirm it.
    fx.context->onLibUsbNewData(frame.data());
    KeloConfig::instance().setValue(configkey::kHmdLibraryPath, KELO_TEST_HMD_LIBRARY);
    // Storing the value is followed by this notice, after which the very next frame must come with
    // readings from the new library.
    fx.context->SettingChanged(configkey::kHmdLibraryPath);
    fx.context->onLibUsbNewData(frame.data());
    const auto seen = samplesSeen(*fx.decoder);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::vector<float>(seen[0].begin(), seen[0].begin() + 9), std::vector<float>(9, 0.0f));
    EXPECT_EQ(std::vector<float>(seen[1].begin(), seen[1].begin() + 9), kDefaultPoseConverted);
}

TEST(ContextImuSample, NetworkRecordThatIsNotFiniteIsHeld) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float good[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1};
    // The first vector and the quaternion each have one NaN and are held. The other two vectors
    // equal those of the good record, so the second sample must match the first in full.
    const float broken[13] = {nan, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, nan, 1};
    fx.udp->push(frame69(), kHeadsetDatagramKind, payloadOf(good));
    fx.udp->push(frame69(), kHeadsetDatagramKind, payloadOf(broken));
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return samplesSeen(*fx.decoder).size() == 2; }));
    fx.context->closeKeloDevice();
    const std::vector<float> expected = {1, -3, 2, 4, -6, 5, 7, -9, 8, 1, 0, 0, 0};
    EXPECT_EQ(samplesSeen(*fx.decoder)[0], expected);
    EXPECT_EQ(samplesSeen(*fx.decoder)[1], expected);
}
