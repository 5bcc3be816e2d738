#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "capture_format.h"
#include "engine_recovery.h"
#include "main_queue.h"
#include "speech.h"

namespace hotword::platform {

// The calls of one platform audio engine and its input node (AVAudioEngine
// on macOS), each as one step that either worked or did not. A call that
// raised (an Objective-C exception) is a call that did not work; none of
// them lets an exception out.
class EngineCalls {
public:
    virtual ~EngineCalls() = default;
    // The input node's output format on the bus; nothing when the call raised.
    virtual std::optional<AudioFormat> inputFormat(int bus) = 0;
    // Installs the tap with the input's `format`. With `convertTo`, every
    // buffer is converted to that format before the block gets it (a buffer
    // that fails to convert is dropped). False when the tap (or its
    // converter) could not be set up.
    virtual bool installTap(int bus, std::uint32_t bufferSize, AudioFormat format,
                            std::optional<AudioFormat> convertTo, TapBlock block) = 0;
    // After it returns the block is not called any more.
    virtual bool removeTap(int bus) = 0;
    virtual bool prepare() = 0;
    virtual bool start() = 0;
    virtual bool isRunning() = 0;
    virtual void stop() = 0;
    // Replaces the engine with a new one, whose input node is on the current
    // default input device; the change handler moves to it. False when no
    // new engine could be made (the old one stays).
    virtual bool rebuild() = 0;
    // `changed` is called, from any thread, each time the engine stops by
    // itself because its input device or the device's format changed.
    virtual void observeConfigurationChanges(std::function<void()> changed) = 0;
};

// The audio engine the listener holds for the life of the process, over the
// calls of a platform engine that may stop by itself, raise, change its
// input's format, or need replacing:
// - a call that fails while the listener starts the engine makes start()
//   fail (the listener then reports the engine failure);
// - after a configuration change the tap goes back on the input's current
//   format, converted to the tap's first format when it differs (the
//   recognition request only ever gets that format), and the engine is
//   started again; a restart that fails is tried again later
//   (EngineRecovery), and an engine whose input stays without samples is
//   rebuilt.
class RecoveringAudioEngine : public AudioEngine {
public:
    RecoveringAudioEngine(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<EngineCalls> calls)
        : calls_(std::move(calls)) {
        recovery_ = std::make_shared<EngineRecovery>(
            std::move(mainQueue), [this](bool rebuildFirst) { return restart(rebuildFirst); });
        const std::weak_ptr<EngineRecovery> weakRecovery = recovery_;
        calls_->observeConfigurationChanges([weakRecovery] {
            if (const auto recovery = weakRecovery.lock()) recovery->engineStopped();
        });
    }
    ~RecoveringAudioEngine() override { recovery_->cancel(); }
    RecoveringAudioEngine(const RecoveringAudioEngine&) = delete;
    RecoveringAudioEngine& operator=(const RecoveringAudioEngine&) = delete;

    // A query that raised answers a format the listener taps, so that the
    // start that follows fails and the listener reports the engine failure;
    // an input without samples is reported as it is.
    AudioFormat inputFormat(int bus) override {
        const std::optional<AudioFormat> format = calls_->inputFormat(bus);
        if (format) return *format;
        setUpFailed_ = true;
        return formatWhenTheQueryRaised;
    }

    void installTap(int bus, std::uint32_t bufferSize, AudioFormat format, TapBlock block) override {
        capture_.emplace(format);
        tap_ = std::make_shared<TapBlock>(std::move(block));
        bus_ = bus;
        bufferSize_ = bufferSize;
        if (setUpFailed_) return;
        if (!calls_->installTap(bus, bufferSize, format, std::nullopt, sharedBlock())) setUpFailed_ = true;
    }

    void removeTap(int bus) override {
        calls_->removeTap(bus);
        tap_.reset();
        capture_.reset();
        setUpFailed_ = false;
    }

    void prepare() override {
        if (!setUpFailed_ && !calls_->prepare()) setUpFailed_ = true;
    }

    bool start() override {
        started_ = !setUpFailed_ && calls_->start();
        return started_;
    }

    // Also while it recovers from a configuration change.
    bool isRunning() override { return started_ || calls_->isRunning(); }

    void stop() override {
        started_ = false;
        recovery_->cancel();
        calls_->stop();
    }

    bool recovering() const { return recovery_->recovering(); }

    static constexpr AudioFormat formatWhenTheQueryRaised{48000, 1};

private:
    TapBlock sharedBlock() const {
        return [block = tap_](const AudioBuffer& buffer) { (*block)(buffer); };
    }

    // On the main queue, after the engine stopped by itself.
    RestartOutcome restart(bool rebuildFirst) {
        if (!started_ || !tap_ || !capture_) return RestartOutcome::started;  // nothing to bring back
        if (rebuildFirst) {
            calls_->removeTap(bus_);
            if (!calls_->rebuild()) return RestartOutcome::failed;
        }
        const std::optional<AudioFormat> input = calls_->inputFormat(bus_);
        if (!input) return RestartOutcome::failed;
        const CaptureFormat::Route route = capture_->routeFor(*input);
        if (route == CaptureFormat::Route::noInput) return RestartOutcome::noInput;
        // A tap left by an earlier attempt goes first; there may be none.
        calls_->removeTap(bus_);
        const std::optional<AudioFormat> convertTo =
            route == CaptureFormat::Route::convert ? std::optional<AudioFormat>(capture_->tapFormat()) : std::nullopt;
        if (!calls_->installTap(bus_, bufferSize_, *input, convertTo, sharedBlock())) return RestartOutcome::failed;
        if (!calls_->prepare() || !calls_->start()) return RestartOutcome::failed;
        return RestartOutcome::started;
    }

    std::shared_ptr<EngineCalls> calls_;
    std::shared_ptr<EngineRecovery> recovery_;
    std::shared_ptr<TapBlock> tap_;         // the listener's tap block, kept for reinstalling it
    std::optional<CaptureFormat> capture_;  // the format the tap was first installed with
    int bus_ = 0;
    std::uint32_t bufferSize_ = 0;
    bool setUpFailed_ = false;  // a call raised or failed while the listener set the engine up: start() fails
    bool started_ = false;      // start() succeeded and stop() has not run since
};

}  // namespace hotword::platform
