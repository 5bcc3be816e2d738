#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include "output_line.h"

namespace {

#if defined(__GLIBC__)
// A stream that takes each write in small pieces, letting other threads run
// between them (as a slow device or a short write to a pipe would), and that
// does no locking of its own: stdio's per-call lock would otherwise keep each
// line whole by itself, and only the writer's lock is under test.
class PieceByPieceStream {
public:
    PieceByPieceStream() {
        cookie_io_functions_t functions{};
        functions.write = &PieceByPieceStream::write;
        file_ = ::fopencookie(this, "w", functions);
        if (file_ == nullptr) return;
        std::setvbuf(file_, nullptr, _IONBF, 0);
        __fsetlocking(file_, FSETLOCKING_BYCALLER);
    }
    ~PieceByPieceStream() {
        if (file_ != nullptr) std::fclose(file_);
    }
    PieceByPieceStream(const PieceByPieceStream&) = delete;
    PieceByPieceStream& operator=(const PieceByPieceStream&) = delete;

    std::FILE* file() const { return file_; }

    std::string written() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

private:
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<PieceByPieceStream*>(cookie);
        constexpr std::size_t piece = 4;
        for (std::size_t at = 0; at < size; at += piece) {
            {
                const std::lock_guard<std::mutex> lock(self->mutex_);
                self->written_.append(data + at, std::min(piece, size - at));
            }
            std::this_thread::yield();
        }
        return static_cast<ssize_t>(size);
    }

    std::FILE* file_ = nullptr;
    std::mutex mutex_;
    std::string written_;
};

TEST(OutputLineWriter, LinesFromManyThreadsNeverMix) {
    PieceByPieceStream stream;
    ASSERT_NE(stream.file(), nullptr);
    agents::OutputLineWriter writer(stream.file());
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 500;
    const auto lineOf = [](int t) { return "thread-" + std::to_string(t) + "-" + std::string(40 + t * 7, 'a' + t); };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&writer, &lineOf, t] {
            const std::string line = lineOf(t);
            for (int i = 0; i < linesPerThread; ++i) writer.writeLine(line);
        });
    }
    for (auto& thread : threads) thread.join();

    std::istringstream lines(stream.written());
    std::string line;
    std::vector<int> counts(threadCount);
    int mixed = 0;
    std::string firstMixed;
    while (std::getline(lines, line)) {
        const int t = line.size() > 7 ? line[7] - '0' : -1;
        if (t < 0 || t >= threadCount || line != lineOf(t)) {
            if (mixed++ == 0) firstMixed = line;
            continue;
        }
        ++counts[static_cast<std::size_t>(t)];
    }
    EXPECT_EQ(mixed, 0) << "first mixed line: " << firstMixed;
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(counts[static_cast<std::size_t>(t)], linesPerThread) << t;
}
#endif

}  // namespace
