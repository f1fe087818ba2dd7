#pragma once
// The configured frame key, shared by every decoder that deciphers: set from
// any thread, read by the frame thread without waiting.
#include "decode/seqlock.h"
#include "wire/xxtea.h"

namespace kelo {

using FrameKeyHolder = SeqLock<xxtea::Key>;

}  // namespace kelo
