#pragma once
// A decoder owned by a test: fake owner, hand-set clock, captured log.
#include <gtest/gtest.h>

#include <memory>

#include "decode/kelo_zeromq.h"
#include "support/fake_decoder_owner.h"
#include "support/log_capture.h"

namespace kelo::test {

class DecoderFixture : public ::testing::Test {
protected:
    void SetUp() override { make(nullptr); }
    // A fresh decoder, with the given fusion (null: the default one).
    void make(std::shared_ptr<IHeadFusion> fusion) {
        DecoderDependencies deps;
        deps.clock = &clock;
        deps.headFusion = std::move(fusion);
        decoder = std::make_unique<KELO_ZeroMQ>(owner, std::move(deps));
    }
    void feed(Bytes64 frame) { decoder->DevodeData69(frame.data()); }
    KeloData published() const { return decoder->GetPublishedData(); }

    LogCapture logs;
    ManualClock clock;
    FakeDecoderOwner owner;
    std::unique_ptr<KELO_ZeroMQ> decoder;
};

}  // namespace kelo::test
