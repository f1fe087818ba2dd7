#pragma once
// Where the frame cipher starts in each kind of received frame, so that the
// decoders and whatever looks at a recording decipher the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "wire/frame.h"
#include "wire/xxtea.h"

namespace kelo::wire {

// Bytes 2 .. 61 of a 0x69 frame (kind and version stay plain).
constexpr size_t kCurrentCipherStart = 2;
// Bytes 1 .. 60 of the first generation's hand frames and split halves.
constexpr size_t kFirstGenCipherStart = 1;

// The first enciphered byte of a tracking frame of kind, nullopt for kinds
// that are not tracking frames (replies, notices, bridge records).
std::optional<size_t> trackingCipherStart(uint8_t kind);

// A copy of a tracking frame deciphered with key (a frame of another kind
// is copied as it is). The CRC over the copy says whether key opens it.
Frame decipheredCopy(const uint8_t* frame, const xxtea::Key& key);

}  // namespace kelo::wire
