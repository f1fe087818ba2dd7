#pragma once
// The Air head unit's sensor geometry, body frame, metres (single precision).
// The virtual kit builds its frames from the same constants.
#include "fusion/ins_math.h"

namespace kelo::fusion::geometry {

// Centre of the heading spheres.
inline constexpr Vec3 kReferencePoint{-0.0099068f, 0.0081072f, 0.021928f};
// The optical pairs whose sight lines meet the spheres.
inline constexpr Vec3 kPoint1a{0.0563431f, -0.0009491f, 0.0185702f};
inline constexpr Vec3 kPoint1b{0.0669369f, -0.0115089f, 0.0188733f};
inline constexpr Vec3 kPoint3a{-0.0736369f, -0.0115089f, 0.0188733f};
inline constexpr Vec3 kPoint3b{-0.0630431f, -0.0009491f, 0.0185702f};

// Lever arms from the headset's inertial unit to each filter's tracked point.
inline constexpr Vec3 kLeverArmGroup1{0.0638659f, -0.004747f, 0.0186035f};
inline constexpr Vec3 kLeverArmGroup2{-0.0030254f, 0.0080779f, 0.0214466f};
inline constexpr Vec3 kLeverArmGroup3{-0.0705691f, -0.004747f, 0.0186035f};
inline constexpr Vec3 kLeverArmFused{-0.00355f, 0.01478f, 0.0201f};

// From each group's tracked point to the common head point.
inline constexpr Vec3 kOffsetGroup1{-0.0672223f, 0.0090029f, 0.0012799f};
inline constexpr Vec3 kOffsetGroup2{-0.0003246f, -0.0036566f, -0.0015634f};
inline constexpr Vec3 kOffsetGroup3{0.0672223f, 0.0090029f, 0.0012799f};

inline constexpr std::array<Vec3, 3> kLeverArms{kLeverArmGroup1, kLeverArmGroup2, kLeverArmGroup3};
inline constexpr std::array<Vec3, 3> kGroupOffsets{kOffsetGroup1, kOffsetGroup2, kOffsetGroup3};

}  // namespace kelo::fusion::geometry
