/*
 * Turns raw first-generation frame fields into units and axes of the controller and head records.
 * The converters are stateless; only finishTouchpad changes a record, and it expects values that
 * pad has already converted.
 */
#include "decode/first_gen_fields.h"

#include <algorithm>
#include <cmath>

#include "wire/frame_fields.h"

namespace kelo::firstgen {
namespace {
constexpr float kCountMetres = 0.0001f;
constexpr float kBatteryScale = 1.25f;
constexpr uint8_t kPadCentre = 128;
constexpr float kPadScale = 0.0078125f;
constexpr uint8_t kPadNoTouch = 255;
constexpr float kPadGain = 1.3f;
constexpr uint32_t kPadTouchedAndPressed = KELO_BUTTON_PAD_TOUCH | KELO_BUTTON_PAD_PRESS;
}  // namespace

// With counts (1000, 500, 2000) the result is (0.1, 0.05, -0.2), or (-0.1, -0.2, 0.05) from the
// ceiling.
KELOVR::KVector3 pos(int16_t x, int16_t y, uint16_t depth, bool ceiling) {
    if (ceiling) return {-kCountMetres * x, -kCountMetres * depth, kCountMetres * y};
    return {kCountMetres * x, kCountMetres * y, -kCountMetres * depth};
}

uint32_t battery(uint8_t raw) {
    // 0 and 255 carry no level and give 0; otherwise the product is truncated, so 80 gives 100 and
    // 1 gives 1.
    if (raw < 1 || raw > 254) return 0;
    return uint32_t(float(raw) * kBatteryScale);
}

// Raw 0 gives 1.0, 128 gives 0 and 254 gives -0.984; 255 means no touch and reads as centre.
float pad(uint8_t raw) { return raw < kPadNoTouch ? float(kPadCentre - int(raw)) * kPadScale : 0.0f; }

KELOVR::KQuaternion quatBE(const uint8_t* f, size_t k) {
    const int32_t q0 = frame::i16be(f, k), q1 = frame::i16be(f, k + 2), q2 = frame::i16be(f, k + 4),
                  q3 = frame::i16be(f, k + 6);
    // Four squares of 16-bit values can reach 2^32, hence the 64-bit sum.
    const double n = std::sqrt(double(int64_t(q0) * q0 + int64_t(q1) * q1 + int64_t(q2) * q2 + int64_t(q3) * q3));
    if (!(n > 0.0)) return {0.0f, 0.0f, 0.0f, 0.0f};
    return {float(q1 / n), float(q3 / n), float(q2 / n), float(-q0 / n)};
}

void finishTouchpad(ControllerData& hand) {
    // Not repeatable: a second call would scale by 1.3 again.
    const float x = std::clamp(hand.touchpadX * kPadGain, -1.0f, 1.0f);
    const float y = std::clamp(hand.touchpadY * kPadGain, -1.0f, 1.0f);
    hand.touchpadX = x;
    hand.touchpadY = y;
    if ((hand.buttons & kPadTouchedAndPressed) != kPadTouchedAndPressed) return;
    // Ties on the diagonals and the exact centre go to up or down: (0, 0) and (1, 1) are up, (1,
    // -1) is down.
    if (x >= -y && y >= x) hand.buttons |= KELO_BUTTON_PAD_UP;
    else if (x >= y && -y >= x) hand.buttons |= KELO_BUTTON_PAD_DOWN;
    else if (y > x && -x > y) hand.buttons |= KELO_BUTTON_PAD_LEFT;
    else if (y > -x && x > y) hand.buttons |= KELO_BUTTON_PAD_RIGHT;
}

}  // namespace kelo::firstgen
