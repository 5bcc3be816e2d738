// What LineQueue keeps and drops while its reader does not read, with small
// limits. The queue's writer thread is held in a write of one long line to a
// pipe the test does not read yet, so that every line handed over meanwhile
// waits; reading the pipe lets the writer go on.
#include <gtest/gtest.h>

#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "line_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far more than a pipe holds: the writer stays in its write until it is read.
const std::string longLine(1 << 20, 'w');
// How the long line shows in the output read.
const std::string held = "(writer held)";

enum class Step { debugLine, line, readAll };

struct Push {
    Step step;
    const char* text;  // debugLine and line
    bool kept;         // debugLine and line: whether it reaches the reader
};

struct DropCase {
    const char* name;
    keychord::LineQueue::Limits limits;
    std::vector<Push> pushes;
    std::uint64_t droppedDebugLines;
    std::uint64_t droppedLines;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class LineQueueDrops : public ::testing::TestWithParam<DropCase> {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_TRUE(testsupport::makePipe(ends));
        readEnd_ = ends[0];
        stream_ = ::fdopen(ends[1], "w");
        ASSERT_NE(stream_, nullptr);
        queue_.emplace(stream_, GetParam().limits);
    }

    // Whatever state the test ends in, the queue is ended while the pipe is
    // read, so that its writer never stays blocked.
    void TearDown() override {
        std::thread reader([this] {
            char buffer[65536];
            while (::read(readEnd_, buffer, sizeof buffer) > 0) {
            }
        });
        queue_.reset();
        if (stream_ != nullptr) std::fclose(stream_);
        reader.join();
        ::close(readEnd_);
    }

    // Hands the writer the long line and returns once it is writing it: from
    // then on, lines handed over wait in the queue.
    ::testing::AssertionResult holdTheWriter() {
        queue_->writeLine(longLine);
        pollfd ready{readEnd_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return ::testing::AssertionFailure() << "the writer wrote nothing";
        return ::testing::AssertionSuccess();
    }

    // Reads the long line, waits until everything handed over is written,
    // and adds the lines read to `lines_`.
    void readAll() {
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        char buffer[65536];
        while (text.size() < longLine.size() + 1 && Clock::now() < deadline) {
            pollfd ready{readEnd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) continue;
            const ssize_t n = ::read(readEnd_, buffer, std::min(sizeof buffer, longLine.size() + 1 - text.size()));
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        queue_->waitUntilWritten();
        pollfd ready{readEnd_, POLLIN, 0};
        while (::poll(&ready, 1, 0) == 1) {
            const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            lines_.push_back(line == longLine ? held : line);
        }
        if (at < text.size()) lines_.push_back("(unfinished) " + text.substr(at, 80));
    }

    int readEnd_ = -1;
    std::FILE* stream_ = nullptr;
    std::optional<keychord::LineQueue> queue_;
    std::vector<std::string> lines_;
};

TEST_P(LineQueueDrops, KeepsLinesInOrderUpToTheLimitsAndDropsTheRest) {
    std::vector<std::string> expected{held};
    ASSERT_TRUE(holdTheWriter());
    for (const Push& push : GetParam().pushes) {
        switch (push.step) {
        case Step::debugLine:
            EXPECT_EQ(queue_->writeDroppableLine(push.text), push.kept) << push.text;
            break;
        case Step::line:
            queue_->writeLine(push.text);
            break;
        case Step::readAll:
            readAll();
            expected.push_back(held);
            ASSERT_TRUE(holdTheWriter());
            continue;
        }
        if (push.kept) expected.emplace_back(push.text);
    }
    readAll();

    EXPECT_EQ(lines_, expected);
    EXPECT_EQ(queue_->droppedDebugLines(), GetParam().droppedDebugLines);
    EXPECT_EQ(queue_->droppedLines(), GetParam().droppedLines);
}

constexpr Step debugLine = Step::debugLine;
constexpr Step line = Step::line;
constexpr Push readAllStep{Step::readAll, "", false};

INSTANTIATE_TEST_SUITE_P(
    SmallLimits, LineQueueDrops,
    ::testing::Values(
        // Debug lines beyond their backlog are dropped; other lines are not.
        DropCase{"debugBacklogFull",
                 {2, 10},
                 {{debugLine, "d1", true},
                  {debugLine, "d2", true},
                  {debugLine, "d3", false},
                  {line, "l1", true},
                  {debugLine, "d4", false},
                  {line, "l2", true}},
                 2,
                 0},
        // Beyond the line backlog every line is dropped, and counted by kind.
        DropCase{"lineBacklogFull",
                 {10, 3},
                 {{line, "l1", true},
                  {debugLine, "d1", true},
                  {line, "l2", true},
                  {line, "l3", false},
                  {debugLine, "d2", false},
                  {line, "l4", false}},
                 1,
                 2},
        // Only lines still waiting count: once the reader has read, both
        // backlogs are free again.
        DropCase{"readLinesLeaveTheBacklogs",
                 {2, 3},
                 {{debugLine, "d1", true},
                  {debugLine, "d2", true},
                  {debugLine, "d3", false},
                  {line, "l1", true},
                  {line, "l2", false},
                  readAllStep,
                  {debugLine, "d4", true},
                  {debugLine, "d5", true},
                  {debugLine, "d6", false},
                  {line, "l3", true},
                  {line, "l4", false}},
                 2,
                 2},
        DropCase{"noDebugBacklog",
                 {0, 2},
                 {{debugLine, "d1", false},
                  {line, "l1", true},
                  {debugLine, "d2", false},
                  {line, "l2", true},
                  {line, "l3", false}},
                 2,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
