// What passes between the decoder and the publisher on the Air head path: a
// heading offset a client sent replaces the previous one for the next fusion
// step only, and the fusion's own offset goes back out as the 203 notice.
#include <gtest/gtest.h>

#include "support/decoder_fixture.h"
#include "support/fake_decoder_parts.h"

namespace kelo::test {
namespace {

class OffsetRecordingFusion final : public IHeadFusion {
public:
    int init() override { return 0; }
    int whoAmI() override { return 0x4B; }
    int step(const AirSample&, const HeadImuRecord&, FusionOutput& o, float previous) override {
        passed.push_back(previous);
        o = FusionOutput{};
        o.values[13] = next;
        return 0;
    }
    float next = 0.0f;
    std::vector<float> passed;
};

using DecoderPublisherLinks = DecoderFixture;

}  // namespace

TEST_F(DecoderPublisherLinks, ClientHeadingOffsetReachesTheNextFusionStepOnly) {
    auto fusion = std::make_shared<OffsetRecordingFusion>();
    make(fusion);
    fusion->next = 0.25f;
    feed(frame69(2, 1));
    publisher.pendingHeadingOffset = 1.5f;
    fusion->next = 0.5f;
    feed(frame69(2, 1));
    feed(frame69(2, 1));
    EXPECT_EQ(fusion->passed, (std::vector<float>{0.0f, 1.5f, 0.5f}));
    EXPECT_FALSE(publisher.pendingHeadingOffset) << "taken by the decoder";
    ASSERT_EQ(publisher.deviceMessages.size(), 3u);
    EXPECT_EQ(publisher.deviceMessages[2][0], 203);
}

}  // namespace kelo::test
