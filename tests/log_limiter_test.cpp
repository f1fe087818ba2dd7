// The log-flood limiter: the first lines of a window written, the rest counted
// and summarised once the window is over, nothing lost across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log_limiter.h"
#include "base/logging.h"
#include "support/log_capture.h"

namespace kelo::log {
namespace {

constexpr const char* kLine = "Unkown UDP Lenth and Type";

// Writes the line when the limiter admits it, as a caller does.
void occur(LogLimiter& limiter, int64_t nowMs, int times = 1) {
    for (int i = 0; i < times; ++i) {
        if (limiter.admit(nowMs)) KLOG_WARN("Unkown UDP Lenth and Type");
    }
}

// The numbers the summaries report, in order.
std::vector<uint64_t> summaries(const test::LogCapture& log) {
    std::vector<uint64_t> counts;
    const std::regex summary(R"((\d+) more of "Unkown UDP Lenth and Type" within (\d+) s not written)");
    for (const std::string& line : log.lines()) {
        std::smatch m;
        if (std::regex_search(line, m, summary)) counts.push_back(std::stoull(m[1]));
    }
    return counts;
}

int written(const test::LogCapture& log) { return log.count(std::string("): ") + kLine); }

TEST(LogLimiter, FirstLinesOfAWindowAreWrittenAndTheRestSummarisedBeforeTheNextLine) {
    test::LogCapture log;
    LogLimiter limiter(kLine);
    occur(limiter, 1000, 100);  // one burst at one moment
    occur(limiter, 1999, 20);   // still the same window
    EXPECT_EQ(written(log), LogLimiter::kDefaultBurst);
    EXPECT_TRUE(summaries(log).empty());

    occur(limiter, 2000);  // the window is over: its summary, then this line
    ASSERT_EQ(summaries(log), std::vector<uint64_t>{120 - uint64_t(LogLimiter::kDefaultBurst)});
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("more of"), std::string::npos);
    EXPECT_NE(lines.back().find(kLine), std::string::npos);
    EXPECT_EQ(lines.back().find("more of"), std::string::npos);
    EXPECT_EQ(written(log), LogLimiter::kDefaultBurst + 1);
}

TEST(LogLimiter, AFloodGivesOneSummaryAWindow) {
    test::LogCapture log;
    LogLimiter limiter(kLine);
    for (int64_t ms = 0; ms < 10000; ms += 10) occur(limiter, ms, 100);  // 10 s, 10000 lines a second
    limiter.flush(10000);
    const std::vector<uint64_t> counts = summaries(log);
    ASSERT_EQ(counts.size(), 10u);
    for (uint64_t c : counts) EXPECT_EQ(c, 10000u - LogLimiter::kDefaultBurst);
    EXPECT_EQ(written(log), 10 * LogLimiter::kDefaultBurst);
}

TEST(LogLimiter, FlushWritesTheSummaryOnlyOnceTheWindowIsOver) {
    test::LogCapture log;
    LogLimiter limiter(kLine);
    limiter.flush(0);  // nothing yet
    occur(limiter, 0, 8);
    limiter.flush(999);
    EXPECT_TRUE(summaries(log).empty());
    limiter.flush(1000);
    EXPECT_EQ(summaries(log), std::vector<uint64_t>{3});
    limiter.flush(5000);  // said once
    EXPECT_EQ(summaries(log).size(), 1u);

    // A window that held nothing back ends without a summary.
    occur(limiter, 6000, 2);
    limiter.flush(8000);
    EXPECT_EQ(summaries(log).size(), 1u);
    EXPECT_EQ(written(log), LogLimiter::kDefaultBurst + 2);
}

TEST(LogLimiter, ResetSummarisesAtOnceAndWritesTheNextLine) {
    test::LogCapture log;
    LogLimiter limiter(kLine, 1, 60000);  // one line a minute
    occur(limiter, 0, 4);
    EXPECT_EQ(written(log), 1);
    limiter.reset();
    EXPECT_EQ(summaries(log), std::vector<uint64_t>{3});
    EXPECT_TRUE(log.contains("within 60 s"));
    occur(limiter, 10);
    EXPECT_EQ(written(log), 2);
    limiter.reset();  // nothing held back: no summary
    EXPECT_EQ(summaries(log).size(), 1u);
}

TEST(LogLimiter, NothingIsLostBetweenThreads) {
    test::LogCapture log;
    LogLimiter limiter(kLine);
    std::atomic<int64_t> now{0};
    std::atomic<int> admitted{0};
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (limiter.admit(now.fetch_add(1) / 10)) ++admitted;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    limiter.reset();
    uint64_t heldBack = 0;
    for (uint64_t c : summaries(log)) heldBack += c;
    EXPECT_EQ(uint64_t(admitted.load()) + heldBack, uint64_t(kThreads * kEach));
}

}  // namespace
}  // namespace kelo::log
