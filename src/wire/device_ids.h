#pragma once
// USB ids of the kit's receivers: the kit's own vendor id, and a shared one
// that is accepted only with the kit's product ids.
#include <array>
#include <cstdint>

namespace kelo::wire {

constexpr uint16_t kKitVendorId = 0x28E9;
constexpr uint16_t kSharedVendorId = 0x0483;

constexpr uint16_t kHeadReceiverPid = 0x028A;
constexpr uint16_t kBaseStationPid = 0x0301;
constexpr uint16_t kAirHeadPid = 0x0302;
constexpr uint16_t kControllerPid = 0x0303;
constexpr uint16_t kHmdPid = 0x5750;

constexpr std::array<uint16_t, 2> kAcceptedVendorIds = {kKitVendorId, kSharedVendorId};
constexpr std::array<uint16_t, 5> kAcceptedProductIds = {kHeadReceiverPid, kBaseStationPid, kAirHeadPid,
                                                         kControllerPid, kHmdPid};

}  // namespace kelo::wire
