#pragma once
// A decoder owned by a test: its tracking state, a recording publisher, a
// hand-set clock, captured log.
#include <gtest/gtest.h>

#include <memory>

#include "support/fake_decoder_parts.h"
#include "support/log_capture.h"

namespace kelo::test {

class DecoderFixture : public ::testing::Test {
protected:
    // A fresh decoder and state, with the given fusion (null: the default one).
    void make(std::shared_ptr<IHeadFusion> fusion) { rig.make(std::move(fusion)); }
    void feed(Bytes64 frame) { rig.feed(frame); }
    TrackingState& state() { return *rig.state; }
    KeloData published() { return state().GetPublishedData(); }

    LogCapture logs;
    DecoderRig rig;
    FakeClock& clock = rig.clock;
    FakePublisher& publisher = rig.publisher;
    ClientEvents& events = rig.events;
    std::unique_ptr<KELO_ZeroMQ>& decoder = rig.decoder;
};

}  // namespace kelo::test
