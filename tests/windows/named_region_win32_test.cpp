// Named regions as Windows kernel objects: the names other programs open
// them by, their end with the last handle, names of other namespaces, a
// mapping another program made first, and a peer that pulses the event
// itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <windows.h>

#include "platform/memory_shared.h"
#include "support/log_capture.h"

namespace kelo {
namespace {

const std::string kName = "{0A1B2C3D-WIN32-4E5F}";

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A handle of the test's own, closed with it.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_Handle(handle) {}
    ~Handle() {
        if (m_Handle) ::CloseHandle(m_Handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_Handle; }
    explicit operator bool() const { return m_Handle != nullptr; }

private:
    HANDLE m_Handle;
};

// A view of a mapping of the test's own, unmapped with it.
class View {
public:
    View(HANDLE mapping, size_t size) : m_Bytes(static_cast<uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size))) {}
    ~View() {
        if (m_Bytes) ::UnmapViewOfFile(m_Bytes);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    uint8_t* bytes() const { return m_Bytes; }

private:
    uint8_t* m_Bytes;
};

uint32_t u32At(const uint8_t* bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

TEST(NamedRegionWin32, OtherProgramsOpenTheObjectsByTheRegionsNames) {
    auto region = MemoryShared::create(kName);
    ASSERT_TRUE(region->mapped());
    ASSERT_TRUE(region->withLocked([](uint8_t* data, size_t size) {
        ASSERT_EQ(size, 4096u);
        std::memcpy(data + 10, "ours", 4);
    }));
    {
        Handle mapping(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(kName).c_str()));
        Handle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wide(kName + "_mutex").c_str()));
        Handle event(::OpenEventW(SYNCHRONIZE, FALSE, wide(kName + "_event").c_str()));
        Handle pulses(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(kName + "_pulses").c_str()));
        ASSERT_TRUE(mapping && mutex && event && pulses);
        View data(mapping.get(), 4096);
        View count(pulses.get(), 4);
        ASSERT_TRUE(data.bytes() && count.bytes());
        EXPECT_EQ(std::memcmp(data.bytes() + 10, "ours", 4), 0);

        // The mutex taken by hand (on a thread of its own: a Windows mutex
        // is its owner thread's again and again) keeps the region's bounded
        // access out.
        std::atomic<int> step{0};
        std::thread peer([&] {
            step = ::WaitForSingleObject(mutex.get(), 10000) == WAIT_OBJECT_0 ? 1 : -1;
            while (step == 1) ::Sleep(1);
            ::ReleaseMutex(mutex.get());
        });
        while (step == 0) ::Sleep(1);
        EXPECT_EQ(step, 1);
        EXPECT_EQ(region->withLockedWithin(5, [](uint8_t*, size_t) {}), platform::RegionLock::Busy);
        step = 2;
        peer.join();
        EXPECT_EQ(region->withLockedWithin(5, [](uint8_t*, size_t) {}), platform::RegionLock::Held);

        // Every pulse counts at byte 0 of NAME_pulses.
        EXPECT_EQ(u32At(count.bytes()), 0u);
        region->pulse();
        region->pulse();
        EXPECT_EQ(u32At(count.bytes()), 2u);
        EXPECT_EQ(region->pulseSequence(), 2u);
    }
    // With the last handle the objects are gone: nothing stays behind.
    region.reset();
    for (const char* suffix : {"", "_pulses"}) {
        EXPECT_EQ(::OpenFileMappingW(FILE_MAP_READ, FALSE, wide(kName + suffix).c_str()), nullptr) << suffix;
    }
    EXPECT_EQ(::OpenMutexW(SYNCHRONIZE, FALSE, wide(kName + "_mutex").c_str()), nullptr);
    EXPECT_EQ(::OpenEventW(SYNCHRONIZE, FALSE, wide(kName + "_event").c_str()), nullptr);
}

TEST(NamedRegionWin32, NamesOfAnotherNamespaceAreRefused) {
    for (const std::string& name : {"Global\\" + kName, "Local\\" + kName, "Session\\1\\" + kName}) {
        test::LogCapture logs;
        auto region = MemoryShared::create(name);
        EXPECT_FALSE(region->mapped()) << name;
        bool ran = false;
        EXPECT_FALSE(region->withLocked([&](uint8_t*, size_t) { ran = true; })) << name;
        EXPECT_FALSE(ran);
        EXPECT_EQ(logs.count("named region name " + name + " refused: it must not name a namespace"), 1) << name;
        EXPECT_EQ(::OpenMutexW(SYNCHRONIZE, FALSE, wide(name + "_mutex").c_str()), nullptr) << name;
    }
}

TEST(NamedRegionWin32, AMappingAnotherProgramMadeFirstIsUsedAsItIs) {
    struct Case {
        const char* suffix;  // of the mapping the other program made
        DWORD size;
    } cases[] = {{"", 8192}, {"", 4096}, {"", 100}, {"_pulses", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " of " + std::to_string(c.size));
        Handle other(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, c.size,
                                          wide(kName + c.suffix).c_str()));
        ASSERT_TRUE(other);
        {
            View bytes(other.get(), c.size);
            ASSERT_NE(bytes.bytes(), nullptr);
            std::memcpy(bytes.bytes(), "theirs", 6);
        }
        test::LogCapture logs;
        auto region = MemoryShared::create(kName);
        std::string seen;
        const bool ran = region->withLocked([&](uint8_t* data, size_t size) {
            seen.assign(reinterpret_cast<char*>(data), 6);
            data[size - 1] = 0x77;  // the whole page is there to touch
        });
        // Under Wine a mapping smaller than the page gives the whole page;
        // where the system refuses a view that does not fit, the region is
        // refused, logged, and nothing past the mapping is ever touched.
        if (ran) {
            EXPECT_EQ(seen, *c.suffix ? std::string(6, '\0') : "theirs");
            EXPECT_TRUE(logs.lines().empty());
        } else {
            EXPECT_FALSE(region->mapped());
            EXPECT_EQ(logs.count("named mapping " + kName + c.suffix + " cannot be mapped"), 1);
        }
    }
}

TEST(NamedRegionWin32, APeerThatPulsesTheEventItselfEndsAWait) {
    auto region = MemoryShared::create(kName);
    ASSERT_TRUE(region->mapped());
    Handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(kName + "_event").c_str()));
    ASSERT_TRUE(event);
    std::atomic<bool> woken{false};
    // PulseEvent wakes only who waits at that moment: again until it did.
    std::thread peer([&] {
        while (!woken) {
            ::PulseEvent(event.get());
            ::Sleep(5);
        }
    });
    const uint32_t before = region->pulseSequence();
    woken = region->waitForPulse(10000);
    const bool ended = woken;
    woken = true;
    peer.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(region->pulseSequence(), before) << "the peer did not count";
}

}  // namespace
}  // namespace kelo
