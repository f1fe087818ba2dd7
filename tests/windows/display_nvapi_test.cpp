// The vertical-sync change through NvAPI, over a stand-in for the driver's
// nvapi_QueryInterface: the calls in their order, the records they carry and
// what a failing step does. Windows only (display/win32).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "display/nvidia_vsync.h"
#include "display/win32/nvapi_control.h"
#include "support/log_capture.h"

namespace kelo::display {
namespace {

// The driver's side, written down from NvAPI's interface: the record's
// version and the setting ids and values.
constexpr uint32_t kRecordVersion = 0x13020;
constexpr uint32_t kVSyncMode = 0x00A879CF;
constexpr uint32_t kForceOn = 0x47814940;
constexpr uint32_t kForceOff = 0x08416747;
constexpr uint32_t kPowerMode = 0x1057EB71;

// One call as the fake driver saw it. A call that carries no record keeps id and value at 0, and
// the defaulted comparison covers wellFormed too, so a record with the right id and value but a
// stray byte elsewhere still compares unequal.
struct Call {
    std::string name;
    uint32_t settingId = 0;
    uint32_t value = 0;
    bool wellFormed = true;  // version set, type 0, every other field zero
    bool operator==(const Call&) const = default;
};

// What the stand-in was asked and how it answers; each case starts afresh.
struct FakeNvApi {
    std::vector<Call> calls;
    std::map<std::string, nvapi::Status> failing;  // name → status
    uint32_t current = 0x60925292;                 // what the base profile holds
    // With 0 no write is refused: setSetting records a call before comparing the count, so the
    // first one already counts as 1.
    int refusedSet = 0;                            // this SetSetting (1, 2, …) fails
    // session and profile serve by their addresses, which are handed out as the driver's opaque
    // handles; the numbers in them are not read.
    int session = 0;
    int profile = 0;

    // Records the call before looking up its status, so a step set to fail still shows up in
    // calls. A name without an entry in failing gets kOk.
    nvapi::Status call(const std::string& name, Call record = {}) {
        record.name = name;
        calls.push_back(record);
        auto it = failing.find(name);
        return it == failing.end() ? nvapi::kOk : it->second;
    }
};
// Global because the functions handed out by query are plain function pointers and can't carry a
// context. Assigning a new FakeNvApi clears the record and the failures but leaves the handle
// addresses as they were.
FakeNvApi gNv;

int count(const std::string& name) {
    return int(std::count_if(gNv.calls.begin(), gNv.calls.end(), [&](const Call& c) { return c.name == name; }));
}

// Builds the record that should have arrived and compares it byte by byte. Id and value are copied
// from s, so they can't cause a mismatch here and the tests check them separately; a different
// version or any other nonzero byte clears wellFormed.
Call recordOf(const char* name, const nvapi::Setting& s) {
    nvapi::Setting zero;
    std::memset(&zero, 0, sizeof zero);
    zero.version = kRecordVersion;
    zero.settingId = s.settingId;
    zero.u32CurrentValue = s.u32CurrentValue;
    return {name, s.settingId, s.u32CurrentValue, std::memcmp(&zero, &s, sizeof s) == 0};
}

nvapi::Status initialize() { return gNv.call("Initialize"); }
nvapi::Status unload() { return gNv.call("Unload"); }
// The handle is set even if the step is told to fail, so the caller has to go by the status and
// not by the pointer.
nvapi::Status createSession(void** session) {
    *session = &gNv.session;
    return gNv.call("CreateSession");
}
// A handle other than the one createSession gave out is recorded as "?", which breaks the tests'
// comparison of names.
nvapi::Status destroySession(void* session) { return gNv.call(session == &gNv.session ? "DestroySession" : "?"); }
nvapi::Status loadSettings(void* session) { return gNv.call(session == &gNv.session ? "LoadSettings" : "?"); }
nvapi::Status saveSettings(void* session) { return gNv.call(session == &gNv.session ? "SaveSettings" : "?"); }
nvapi::Status getBaseProfile(void* session, void** profile) {
    *profile = &gNv.profile;
    return gNv.call(session == &gNv.session ? "GetBaseProfile" : "?");
}
nvapi::Status getSetting(void* session, void* profile, uint32_t id, nvapi::Setting* s) {
    const bool ours = session == &gNv.session && profile == &gNv.profile && s->version == kRecordVersion;
    const nvapi::Status status = gNv.call(ours ? "GetSetting" : "?", {"", id});
    // A failing read leaves the caller's record as it came in.
    if (status == nvapi::kOk) s->u32CurrentValue = gNv.current;
    return status;
}
nvapi::Status setSetting(void* session, void* profile, nvapi::Setting* s) {
    const bool ours = session == &gNv.session && profile == &gNv.profile;
    const nvapi::Status status = gNv.call(ours ? "SetSetting" : "?", recordOf("", *s));
    // The current call is already counted. With refusedSet 2 the first write sees 1 and passes,
    // the second sees 2 and gets -1.
    return count("SetSetting") == gNv.refusedSet ? -1 : status;
}

// The cast to void* drops the signature, so the compiler won't notice if a function here stops
// matching the type the caller casts it back to. An id not listed gives null.
void* query(uint32_t id) {
    switch (static_cast<nvapi::FunctionId>(id)) {
    case nvapi::FunctionId::Initialize: return reinterpret_cast<void*>(&initialize);
    case nvapi::FunctionId::Unload: return reinterpret_cast<void*>(&unload);
    case nvapi::FunctionId::CreateSession: return reinterpret_cast<void*>(&createSession);
    case nvapi::FunctionId::DestroySession: return reinterpret_cast<void*>(&destroySession);
    case nvapi::FunctionId::LoadSettings: return reinterpret_cast<void*>(&loadSettings);
    case nvapi::FunctionId::SaveSettings: return reinterpret_cast<void*>(&saveSettings);
    case nvapi::FunctionId::GetBaseProfile: return reinterpret_cast<void*>(&getBaseProfile);
    case nvapi::FunctionId::GetSetting: return reinterpret_cast<void*>(&getSetting);
    case nvapi::FunctionId::SetSetting: return reinterpret_cast<void*>(&setSetting);
    }
    return nullptr;
}

std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const Call& c : gNv.calls) result.push_back(c.name);
    return result;
}

// The order matters: it is both the expected start of a full run and the list of steps to fail one
// by one.
const std::vector<std::string> kOpening = {"Initialize", "CreateSession", "LoadSettings", "GetBaseProfile"};

TEST(DisplayNvApi, ForcingVerticalSyncWritesTheModeThenMaximumPerformanceAndSaves) {
    for (const bool enable : {true, false}) {
        gNv = FakeNvApi();
        kelo::test::LogCapture logs;
        {
            // Lives in an inner block so that nv is gone, and its closing calls are recorded,
            // before the names are compared.
            std::unique_ptr<NvApiControl> nv = NvApiControl::open(&query, nullptr);
            ASSERT_NE(nv, nullptr);
            // The version is reported in decimal: 0x13020 reads "77856".
            EXPECT_EQ(nv->version(), std::to_string(kRecordVersion));
            EXPECT_TRUE(SetNvidiaVSynvImp(nv.get(), enable));
        }
        std::vector<std::string> expected = kOpening;
        expected.insert(expected.end(), {"GetSetting", "SetSetting", "SetSetting", "SaveSettings", "DestroySession", "Unload"});
        EXPECT_EQ(names(), expected) << enable;
        // Stops here on a mismatch, since fixed positions are read next: the opening fills 0 to 3,
        // the read is 4 and the two writes are 5 and 6.
        ASSERT_EQ(gNv.calls.size(), expected.size());
        EXPECT_EQ(gNv.calls[4].settingId, kVSyncMode);
        EXPECT_EQ(gNv.calls[5], (Call{"SetSetting", kVSyncMode, enable ? kForceOn : kForceOff, true})) << enable;
        // The power mode gets 1 in both rounds, also when vertical sync is forced off.
        EXPECT_EQ(gNv.calls[6], (Call{"SetSetting", kPowerMode, 1, true})) << enable;
        // The record's version, the mode read and the mode written.
        const std::string version = std::to_string(kRecordVersion);
        EXPECT_EQ(logs.count("NvAPI get result: 0"), 1);
        EXPECT_EQ(logs.count("nvapi VSYNCMODE_ID version: " + version + ", value: " + std::to_string(gNv.current)), 1);
        EXPECT_EQ(logs.count("nvapi set VSYNCMODE_ID version: " + version +
                             ", value: " + std::to_string(enable ? kForceOn : kForceOff)),
                  1)
            << enable;
    }
}

TEST(DisplayNvApi, AFailingOpeningStepLeavesNoDriverInterface) {
    for (const std::string& step : kOpening) {
        gNv = FakeNvApi();
        gNv.failing[step] = -1;
        EXPECT_EQ(NvApiControl::open(&query, nullptr), nullptr) << step;
        // Up to the failing step, then what was opened is let go again.
        std::vector<std::string> expected(kOpening.begin(), std::find(kOpening.begin(), kOpening.end(), step) + 1);
        // A session is closed only if it was opened. Failing LoadSettings gives Initialize,
        // CreateSession, LoadSettings, DestroySession, Unload; failing CreateSession gives
        // Initialize, CreateSession, Unload.
        if (step == "LoadSettings" || step == "GetBaseProfile") expected.push_back("DestroySession");
        if (step != "Initialize") expected.push_back("Unload");
        EXPECT_EQ(names(), expected) << step;
    }
}

TEST(DisplayNvApi, AFailingReadIsOnlyLogged) {
    gNv = FakeNvApi();
    gNv.failing["GetSetting"] = -160;  // the profile has no such setting
    auto nv = NvApiControl::open(&query, nullptr);
    ASSERT_NE(nv, nullptr);
    EXPECT_TRUE(SetNvidiaVSynvImp(nv.get(), true));
    // Both writes and the save go ahead without the value that could not be read.
    EXPECT_EQ(count("SetSetting"), 2);
    EXPECT_EQ(count("SaveSettings"), 1);
}

TEST(DisplayNvApi, ARefusedChangeIsNotSaved) {
    for (const int refused : {1, 2}) {
        gNv = FakeNvApi();
        gNv.refusedSet = refused;
        auto nv = NvApiControl::open(&query, nullptr);
        ASSERT_NE(nv, nullptr);
        EXPECT_FALSE(SetNvidiaVSynvImp(nv.get(), true)) << refused;
        // The run stops at the refused write: refusing the first leaves the second untried, and
        // refusing the second leaves the first accepted but unsaved.
        EXPECT_EQ(count("SetSetting"), refused);
        EXPECT_EQ(count("SaveSettings"), 0) << refused;
    }
}

}  // namespace
}  // namespace kelo::display
