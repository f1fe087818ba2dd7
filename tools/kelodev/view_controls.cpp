/*
 * Turns the body of a control request into a command with checked values or into an error text.
 * parseReplayControl checks the JSON object, the command's name, stray fields and then the value's
 * range; the first failure returns a refusal with a default control. Nothing is kept between calls
 * and no replay is touched: carrying out the command is left to the caller.
 */
#include "view_controls.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace kelodev {
namespace {
using nlohmann::json;

ParsedControl refusedControl(std::string text) { return {"kelodev view: " + std::move(text), {}}; }

// A value as the request wrote it, for the refusal's text.
std::string requestValue(const json& value) {
    // The replace handler matters: by default dump throws on a string that is not valid UTF-8.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return text.size() > 40 ? text.substr(0, 40) + "…" : text;
}

// Only the fields a command takes: a misspelt one is said, not ignored.
std::string unexpectedField(const json& request, const char* allowed) {
    // Keys come in sorted order, so of several stray fields the first by name is reported.
    for (const auto& [key, value] : request.items())
        if (key != "command" && key != allowed) return key;
    return {};
}
}  // namespace

ParsedControl parseReplayControl(const std::string& body, uint64_t records) {
    // With exceptions off, malformed text gives a discarded value, which is no object either, so
    // it gets the same refusal as [1].
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object())
        return refusedControl(R"(a control is a JSON object such as {"command": "pause"})");
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string())
        return refusedControl(R"(a control names its command: {"command": "pause|resume|speed|seek", ...})");
    const std::string name = command->get<std::string>();
    ParsedControl parsed;
    // Stays null for pause and resume, so {"command": "pause", "speed": 2} is refused below.
    const char* field = nullptr;
    if (name == "pause") {
        parsed.control.command = ReplayCommand::Pause;
    } else if (name == "resume") {
        parsed.control.command = ReplayCommand::Resume;
    } else if (name == "speed") {
        parsed.control.command = ReplayCommand::Speed;
        field = "speed";
    } else if (name == "seek") {
        parsed.control.command = ReplayCommand::Seek;
        field = "position";
    } else {
        return refusedControl("unknown control " + requestValue(*command) + " (pause, resume, speed, seek)");
    }
    if (const std::string extra = unexpectedField(request, field ? field : ""); !extra.empty())
        return refusedControl("the control " + name + " takes no field " + requestValue(json(extra)));
    if (parsed.control.command == ReplayCommand::Speed) {
        const auto speed = request.find("speed");
        // The type test must come before get<double>(), which throws on a string. Both limits are
        // inclusive: 10 passes, 10.5 does not.
        const bool valid = speed != request.end() && speed->is_number() && std::isfinite(speed->get<double>()) &&
                           speed->get<double>() >= kSlowestSpeed && speed->get<double>() <= kFastestSpeed;
        if (!valid)
            return refusedControl("the speed must be a number from 0.1 to 10, not " +
                                  (speed == request.end() ? std::string("missing") : requestValue(*speed)));
        parsed.control.speed = speed->get<double>();
    }
    if (parsed.control.command == ReplayCommand::Seek) {
        const auto position = request.find("position");
        // A minus sign or a fraction makes the number not unsigned, so -1 and 3.0 fail. Of 1200
        // records, 1199 is the last accepted; of none, no position is.
        const bool valid = position != request.end() && position->is_number_unsigned() &&
                           position->get<uint64_t>() < records;
        if (!valid)
            return refusedControl("the position must be a record number from 0 to " +
                                  std::to_string(records > 0 ? records - 1 : 0) + ", not " +
                                  (position == request.end() ? std::string("missing") : requestValue(*position)));
        parsed.control.position = position->get<uint64_t>();
    }
    return parsed;
}

}  // namespace kelodev
