#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "main_queue.h"
#include "speech.h"

namespace hotword::platform {

// The task of a recognition that could not be started (the call raised): a
// session that failed at once. Its handler gets one error on the main queue,
// as a task that fails reports it, and the listener replaces the session
// 0.25 s later; cancelled before that, it reports nothing.
class FailedRecognitionTask final : public RecognitionTask {
public:
    static constexpr const char* errorDescription = "The recognition task could not be started.";

    static std::shared_ptr<RecognitionTask> make(MainQueue& mainQueue, ResultHandler handler) {
        auto task = std::make_shared<FailedRecognitionTask>();
        const std::weak_ptr<FailedRecognitionTask> weakTask = task;
        mainQueue.async([weakTask, handler = std::move(handler)] {
            const auto current = weakTask.lock();
            if (current && current->cancelled_.load()) return;
            handler(std::nullopt, RecognitionError{errorDescription});
        });
        return task;
    }

    void cancel() override { cancelled_ = true; }

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace hotword::platform
