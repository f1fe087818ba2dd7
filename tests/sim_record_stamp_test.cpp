// The stamped kit's check on a record: every record the decoder publishes
// from a stamped stream passes it, and a copy torn between two publications
// at any word fails it wherever the tear mixes one device's fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/record_stamp.h"
#include "sim/virtual_kit.h"
#include "support/decoder_fixture.h"

using namespace kelo;
using namespace kelo::sim;

namespace {
class RecordStampTest : public test::DecoderFixture {
protected:
    // The published record after each frame of a stamped stream, enciphered
    // and checked as a kit with the all-zero key is.
    template <typename Each>
    void feedStampedStream(int frames, Each&& each) {
        decoder->EnableDataCheck(true);
        KitSettings settings;
        settings.stamped = true;
        settings.key = xxtea::Key{};
        VirtualKit kit(settings);
        // Each step feeds one frame, and the frames rotate through head, left hand and right hand.
        // A step therefore renews one part of the record while the other two keep the stamps of
        // earlier frames.
        for (int i = 0; i < frames; ++i) {
            feed(kit.next().bytes);
            each(i, published());
        }
    }
    // Keeps a copy of the record after every frame, so the index is the frame number. For example,
    // records[60] holds the head of frame 60, the left hand of frame 58 and the right hand of
    // frame 59.
    std::vector<KeloData> publishedRecords(int frames) {
        std::vector<KeloData> records;
        feedStampedStream(frames, [&](int, const KeloData& r) { records.push_back(r); });
        return records;
    }
};

struct Part {
    const char* name;
    size_t offset, size;
};
// The order matters: the torn-copy test uses entry 1 as the left hand and takes whatever is
// neither that nor at offset 0 as the right hand.
constexpr Part kParts[] = {{"head", offsetof(KeloData, head), sizeof(HeadData)},
                           {"left hand", offsetof(KeloData, leftHand), sizeof(ControllerData)},
                           {"right hand", offsetof(KeloData, rightHand), sizeof(ControllerData)}};

const uint8_t* bytes(const KeloData& r) { return reinterpret_cast<const uint8_t*>(&r); }
}  // namespace

TEST_F(RecordStampTest, EveryRecordOfAStampedStreamIsIntactAfterTheDecode) {
    int failures = 0;
    feedStampedStream(3 * 70000, [&](int i, const KeloData& r) {  // every stamp of each device, and round again
        if (i == 0) {
            EXPECT_EQ(checkStamp(r.head), StampCheck::Intact);
            EXPECT_EQ(checkStamp(r.leftHand), StampCheck::Unwritten);
        }
        // The left hand is first written by frame 1 and the right hand by frame 2, so each is left
        // out of the check until then.
        const bool intact = checkStamp(r.head) == StampCheck::Intact &&
                            (i < 1 || checkStamp(r.leftHand) == StampCheck::Intact) &&
                            (i < 2 || checkStamp(r.rightHand) == StampCheck::Intact);
        // Every failure is counted but just the first five are reported, so a broken check does
        // not flood the log over 210000 records. The "?" stands in when tornPart returns null, as
        // a part can fail by being unwritten without being torn.
        if (!intact && ++failures <= 5) ADD_FAILURE() << "record " << i << ": " << (tornPart(r) ? tornPart(r) : "?");
    });
    EXPECT_EQ(failures, 0);
    // A dropped frame would leave the previous record in place, still intact, and the loop above
    // would not notice. This shows that the frames really got through.
    EXPECT_EQ(state().crcDrops(), 0u);
    EXPECT_EQ(tornPart(KeloData{}), nullptr) << "a fresh record is unwritten, not torn";
}

// A reader that copies word by word while the writer stores the next record
// gets the first words of one and the rest of the other.
TEST_F(RecordStampTest, ACopyTornAtAnyWordIsFoundInThePartItMixes) {
    const std::vector<KeloData> records = publishedRecords(3 * 40);
    int mixedParts = 0;
    // A gap of 1 renews just the left hand, since frame 61 is a left-hand frame. A gap of 3 moves
    // every part on by one frame of its device, and 30 by ten. The furthest index is 90, within
    // the 120 records.
    for (size_t gap : {1, 3, 7, 30}) {
        const KeloData& older = records[60];
        const KeloData& newer = records[60 + gap];
        // Starting at 8 and stopping short of the full size means each copy takes at least one
        // word from both records.
        for (size_t cut = 8; cut < sizeof(KeloData); cut += 8) {
            KeloData torn;
            std::memcpy(static_cast<void*>(&torn), &older, cut);
            std::memcpy(reinterpret_cast<uint8_t*>(static_cast<void*>(&torn)) + cut, bytes(newer) + cut, sizeof(KeloData) - cut);
            for (const Part& part : kParts) {
                const uint8_t* got = bytes(torn) + part.offset;
                // A part equal to either source is consistent, whether the cut missed it or the
                // words on one side of the cut were the same in both, so it must not be expected
                // to fail.
                if (std::memcmp(got, bytes(older) + part.offset, part.size) == 0 ||
                    std::memcmp(got, bytes(newer) + part.offset, part.size) == 0)
                    continue;
                ++mixedParts;
                // The head is recognised by offset 0, which relies on it being the first member of
                // KeloData.
                const StampCheck check = part.offset == 0 ? checkStamp(torn.head)
                                         : part.offset == kParts[1].offset ? checkStamp(torn.leftHand)
                                                                           : checkStamp(torn.rightHand);
                EXPECT_EQ(check, StampCheck::Torn) << part.name << " cut at byte " << cut << ", gap " << gap;
            }
        }
    }
    // Guards against an empty pass: if the skip above caught everything, no check would have run.
    EXPECT_GT(mixedParts, 100);
}

// One field of another stamp is enough.
TEST_F(RecordStampTest, OneFieldOfAnotherStampIsFound) {
    const std::vector<KeloData> records = publishedRecords(3 * 5);
    const KeloData& a = records[9];
    const KeloData& b = records[12];  // every part three frames on
    struct Case {
        const char* field;
        void (*mix)(KeloData& record, const KeloData& other);
    };
    // Where the other record is used, the field is borrowed from a later stamp. The remaining
    // cases alter the value directly, so they change it whatever the two stamps hold.
    const Case cases[] = {
        {"head x", [](KeloData& r, const KeloData& o) { r.head.position.x = o.head.position.x; }},
        {"head w", [](KeloData& r, const KeloData& o) { r.head.rotation.w = o.head.rotation.w; }},
        {"head rate z", [](KeloData& r, const KeloData& o) { r.head.angularVelocity.z = o.head.angularVelocity.z; }},
        {"left depth", [](KeloData& r, const KeloData& o) { r.leftHand.position.z = o.leftHand.position.z; }},
        {"left velocity", [](KeloData& r, const KeloData& o) { r.leftHand.velocity.y = o.leftHand.velocity.y; }},
        {"right buttons", [](KeloData& r, const KeloData&) { r.rightHand.buttons ^= 1u; }},
        {"right touched", [](KeloData& r, const KeloData&) { r.rightHand.touched ^= 1u; }},
        {"right touchpad", [](KeloData& r, const KeloData&) { r.rightHand.touchpadY += 0.5f; }},
        {"right battery", [](KeloData& r, const KeloData&) { r.rightHand.battery += 1; }},
        {"right sequence", [](KeloData& r, const KeloData&) { ++r.rightHand.sequence; }},
    };
    for (const Case& c : cases) {
        KeloData torn = a;
        c.mix(torn, b);
        // A mix that changed nothing would make the next check meaningless, so the copy must first
        // differ from the original.
        ASSERT_NE(std::memcmp(&torn, &a, sizeof torn), 0) << c.field;
        EXPECT_NE(tornPart(torn), nullptr) << c.field;
    }
    KeloData timedOut = a;
    timedOut.leftHand.battery = 0;
    EXPECT_EQ(tornPart(timedOut), nullptr) << "a controller time-out clears the battery";
    // The right hand keeps its height and the record still passes, so the heights of different
    // parts need not have moved together.
    KeloData lowered = a;
    lowered.head.position.y -= 1.0f;
    lowered.leftHand.position.y -= 1.0f;
    EXPECT_EQ(tornPart(lowered), nullptr) << "heights follow the client's origin";
}
