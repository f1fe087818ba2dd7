#pragma once
// What the page of `kelodev view` may ask of a replay: a POST to /control
// with a JSON object such as {"command": "seek", "position": 1200}. Every
// request is checked here before anything is done with it.
#include <cstdint>
#include <string>

namespace kelodev {

enum class ReplayCommand { Pause, Resume, Speed, Seek };

struct ReplayControl {
    ReplayCommand command = ReplayCommand::Pause;
    double speed = 1.0;     // Speed: the recorded delays played this many times faster
    uint64_t position = 0;  // Seek: the record to play next (0 is the first)
};

// Speeds the page may ask for: a record holds at most a 127 ms delay, and
// the kit's 2 to 3 ms delays cannot be made much shorter than a millisecond.
constexpr double kSlowestSpeed = 0.1;
constexpr double kFastestSpeed = 10.0;

struct ParsedControl {
    std::string error;  // "" when the request is one to carry out
    ReplayControl control;
};

// The answer to a control request.
struct ControlReply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
};

// `records`: the records the replay plays (positions 0 … records − 1).
ParsedControl parseReplayControl(const std::string& body, uint64_t records);

}  // namespace kelodev
