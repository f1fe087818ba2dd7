/*
 * Runs part of a test in another process and moves bytes between the two. Bodies go into a name
 * table during static initialisation; the starting side turns a body into its name and a command
 * line, and in the child runChildBodyIfAsked parses that line, looks the name up and runs the body
 * on its own end of the channel. ChildLink loops over writeSome and readSome so that callers deal
 * in whole records.
 */
#include "support/child_process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/child_process_arguments.h"

namespace kelo::test {
namespace {
constexpr const char* kBodyFlag = "--kelo-child-body=";
constexpr const char* kLinkFlag = "--kelo-child-link=";

// A function-local static, because registerChildBody runs from initialisers of other source files,
// whose order against this one is not fixed.
std::vector<std::pair<std::string, ChildBody>>& bodies() {
    static std::vector<std::pair<std::string, ChildBody>> registered;
    return registered;
}

std::string flagValue(const char* argument, const char* flag) {
    const size_t length = std::strlen(flag);
    return std::strncmp(argument, flag, length) == 0 ? std::string(argument + length) : std::string();
}
}  // namespace

ChildLink::~ChildLink() {
    closeEnd(m_In);
    closeEnd(m_Out);
}

bool ChildLink::send(const void* bytes, size_t length) {
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        const size_t n = writeSome(m_Out, next, length);
        if (n == 0) return false;
        next += n;
        length -= n;
    }
    return true;
}

bool ChildLink::receive(void* bytes, size_t length, int64_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char* next = static_cast<char*>(bytes);
    while (length > 0) {
        int64_t waitMs = kNoBound;
        if (timeoutMs != kNoBound) {
            // The time left is cut toward zero to whole milliseconds, so it turns negative only a
            // full millisecond past the deadline and a limit of 0 can still get a read. On false,
            // bytes that did arrive are already consumed.
            waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (waitMs < 0) return false;
        }
        // Nothing yet (an interrupted wait) goes round again to the deadline.
        const long n = readSome(m_In, next, length, waitMs);
        if (n < 0) return false;
        next += n;
        length -= size_t(n);
    }
    return true;
}

bool registerChildBody(const char* name, ChildBody body) {
    bodies().emplace_back(name, body);
    return true;
}

std::string childBodyName(ChildBody body) {
    for (const auto& [name, registered] : bodies())
        if (registered == body) return name;
    return {};
}

std::vector<std::string> childArguments(const std::string& argv0, const std::string& body, intptr_t in,
                                        intptr_t out, const std::vector<std::string>& args) {
    std::vector<std::string> all{argv0, kBodyFlag + body,
                                 kLinkFlag + std::to_string(in) + "," + std::to_string(out)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::optional<int> runChildBodyIfAsked(int argc, char** argv) {
    if (argc < 3) return std::nullopt;
    const std::string name = flagValue(argv[1], kBodyFlag);
    const std::string link = flagValue(argv[2], kLinkFlag);
    if (name.empty() || link.find(',') == std::string::npos) return std::nullopt;
    for (const auto& [registered, body] : bodies()) {
        if (registered != name) continue;
        // With "--kelo-child-link=5,8" the first strtoll stops at the comma and gives 5 for
        // reading; the second starts behind it and gives 8 for writing.
        ChildLink test(intptr_t(std::strtoll(link.c_str(), nullptr, 10)),
                       intptr_t(std::strtoll(link.c_str() + link.find(',') + 1, nullptr, 10)));
        return body(test, std::vector<std::string>(argv + 3, argv + argc));
    }
    return 127;  // started for a body this executable does not have
}

}  // namespace kelo::test
