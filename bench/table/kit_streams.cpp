/*
 * Each builder makes a fresh simulated kit, steps it until the list is long enough and returns the
 * list, so no list continues an earlier one.
 */
#include "kit_streams.h"

#include "sim/first_gen_kit.h"
#include "sim/virtual_kit.h"

namespace kelo::bench {

std::vector<Frame> currentKitFrames(size_t count) {
    sim::KitSettings settings;
    settings.key = xxtea::Key{};
    sim::VirtualKit kit(settings);
    std::vector<Frame> frames;
    while (frames.size() < count) frames.push_back(kit.next().bytes);
    return frames;
}

std::vector<Frame> handKitFrames() {
    sim::FirstGenKit kit;  // hand frames, all-zero key, no gaps
    std::vector<Frame> frames;
    // One step can yield several frames and all of them are kept; the size is tested only between
    // steps.
    while (frames.size() < 512)
        for (const Frame& f : kit.next().bytes) frames.push_back(f);
    return frames;
}

std::vector<sim::AirHeadSample> airHeadStream(size_t count) {
    sim::AirHeadSettings settings;
    settings.noise = sim::AirHeadNoise::realistic();
    sim::AirHeadKit kit(settings);
    std::vector<sim::AirHeadSample> samples;
    while (samples.size() < count) samples.push_back(kit.next());
    return samples;
}

}  // namespace kelo::bench
