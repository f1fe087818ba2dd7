#pragma once
// What clients send that a decoder uses: read on the frame thread, under the
// dispatch lock, when the decoding step needs it. The device context
// connects it to the publisher, which receives it.
namespace kelo {

class IClientInput {
public:
    virtual ~IClientInput() = default;
    // A heading offset a client sent since the last call: true and offset
    // set, for the decoder's next fusion step; false and offset untouched
    // otherwise.
    virtual bool TakeHeadingOffset(float& offset) = 0;
};

}  // namespace kelo
