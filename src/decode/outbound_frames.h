#pragma once
// Command frames a decoder raises while it decodes (the recenter position of
// the Air head path). The frame router sends them once the frame that raised
// them is done, through the link of the current data mode.
#include <cstdint>
#include <vector>

#include "wire/frame.h"

namespace kelo {

class OutboundFrames {
public:
    // Frame thread, under the dispatch lock, like the decoders.
    void push(const Frame& frame) { m_Frames.push_back(frame); }
    // Hands every queued frame to send, oldest first, and forgets them.
    template <typename Send>
    void drain(Send&& send) {
        if (m_Frames.empty()) return;
        std::vector<Frame> frames;
        frames.swap(m_Frames);
        for (Frame& frame : frames) send(frame.data());
    }

private:
    std::vector<Frame> m_Frames;
};

}  // namespace kelo
