// The button-event detector: presses, releases, the 300 ms double-press
// window and the recenter / turn-around actions.
#include <gtest/gtest.h>

#include "decode/button_event_detector.h"
#include "support/fake_decoder_parts.h"

using namespace kelo;
using namespace kelo::test;
using Call = RecordingListener::ButtonCall;

namespace {
// The detector is declared after events and publisher because its initializer takes both, and
// members are constructed in declaration order. Time reaches process() as an argument, so these
// tests need no clock.
class ButtonsTest : public ::testing::Test {
protected:
    void SetUp() override { events.setKeyListener(&listener); }
    ClientEvents events;
    FakePublisher publisher;
    RecordingListener listener;
    ButtonEventDetector detector{events, publisher};
    const int64_t t0 = 100000;
};
}  // namespace

TEST_F(ButtonsTest, RecenterDoublePressWithin300Ms) {
    detector.process(0x08, 0, t0);
    detector.process(0, 0, t0 + 100);
    // This press comes 200 ms after the first, inside the window. It raises an ordinary 'P' first
    // and then 'D' for the double press.
    detector.process(0x08, 0, t0 + 200);
    EXPECT_EQ(listener.buttons, (std::vector<Call>{{'P', 1, 8}, {'R', 1, 8}, {'P', 1, 8}, {'D', 1, 8}}));
    EXPECT_EQ(detector.recenterCount(), 1u);
    EXPECT_EQ(detector.turnAroundCount(), 0u);
    EXPECT_EQ(listener.calibrations, 1);
    EXPECT_EQ(publisher.doubleClickBits[0], 0x08u);
    EXPECT_EQ(publisher.recenterFlags, 1);

    // A third press 100 ms later starts over: a single press.
    detector.process(0, 0, t0 + 250);
    detector.process(0x08, 0, t0 + 300);
    // Six entries are the four above plus the release and one more 'P'. The press is 100 ms after
    // the last one, but the double press used that one up, so no 'D' follows.
    EXPECT_EQ(listener.buttons.size(), 6u);
    EXPECT_EQ(listener.buttons.back(), (Call{'P', 1, 8}));
    EXPECT_EQ(detector.recenterCount(), 1u);

    // Both take calls return the number of the asking hand and clear it, so a second call gives 0.
    EXPECT_EQ(detector.takeRecenterRequest(), 1);
    EXPECT_EQ(detector.takeRecenterRequest(), 0);
    EXPECT_EQ(detector.takePendingRecenter(), 1);
    EXPECT_EQ(detector.takePendingRecenter(), 0);
}

TEST_F(ButtonsTest, PressesExactly300MsApartAreTwoSinglePresses) {
    detector.process(0, 0x08, t0);
    detector.process(0, 0, t0 + 150);
    // The limit is exclusive: a gap of 299 ms would still pair, 300 does not. The word is the
    // second argument here, so the events name hand 2.
    detector.process(0, 0x08, t0 + 300);
    EXPECT_EQ(listener.buttons, (std::vector<Call>{{'P', 2, 8}, {'R', 2, 8}, {'P', 2, 8}}));
    EXPECT_EQ(detector.recenterCount(), 0u);
    EXPECT_EQ(detector.takeRecenterRequest(), 0);
}

TEST_F(ButtonsTest, TurnAroundAndOtherButtonsPerHand) {
    detector.process(0x14, 0x04, t0);
    detector.process(0, 0, t0 + 50);
    detector.process(0x14, 0x04, t0 + 100);
    // 0x14 is 0x10 plus 0x04. Only 0x04 counts as a turn-around, once per hand, while both bits
    // reach doubleClickBits[0].
    EXPECT_EQ(detector.turnAroundCount(), 2u);  // both hands
    EXPECT_EQ(detector.recenterCount(), 0u);
    EXPECT_EQ(listener.calibrations, 0);
    EXPECT_EQ(publisher.doubleClickBits[0], 0x14u);
    EXPECT_EQ(publisher.doubleClickBits[1], 0x04u);
    EXPECT_EQ(publisher.recenterFlags, 0);
    // Bits in ascending order, left hand before right.
    EXPECT_EQ(listener.buttons[0], (Call{'P', 1, 0x04}));
    EXPECT_EQ(listener.buttons[1], (Call{'P', 1, 0x10}));
    EXPECT_EQ(listener.buttons[2], (Call{'P', 2, 0x04}));
}

TEST_F(ButtonsTest, StoppedPublisherAndMissingListenerStillCount) {
    publisher.running = false;
    events.setKeyListener(nullptr);
    // The extra 0x8000 bit must not hide the 0x08 press beside it.
    detector.process(0x8000 | 0x08, 0, t0);
    detector.process(0, 0, t0 + 10);
    detector.process(0x8000 | 0x08, 0, t0 + 20);
    EXPECT_EQ(detector.recenterCount(), 1u);
    EXPECT_EQ(publisher.doubleClickBits[0], 0u);
    EXPECT_EQ(publisher.recenterFlags, 0);
    EXPECT_TRUE(listener.buttons.empty());
    EXPECT_EQ(detector.takePendingRecenter(), 1);
}

TEST_F(ButtonsTest, FirstHandToAskKeepsThePendingRecenter) {
    detector.process(0x08, 0x08, t0);
    detector.process(0, 0, t0 + 10);
    detector.process(0x08, 0x08, t0 + 20);
    EXPECT_EQ(detector.recenterCount(), 2u);
    // The two takes differ when both hands ask in one call: the pending recenter keeps hand 1,
    // while the request is overwritten by hand 2.
    EXPECT_EQ(detector.takePendingRecenter(), 1);
    EXPECT_EQ(detector.takeRecenterRequest(), 2);  // the request names the last hand
}
