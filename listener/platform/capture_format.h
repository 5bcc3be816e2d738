#pragma once

#include "speech.h"

namespace hotword::platform {

// The format of every buffer the listener's tap block gets: the one the tap
// was first installed with, which is the format the recognition tasks began
// with. A recognizer fed buffers of another format mid-task decodes them as
// if they were of the first (a headset profile switch halves the rate and
// the channels), so an input that changes format later is converted to it.
class CaptureFormat {
public:
    enum class Route {
        direct,   // the input delivers the tap format
        convert,  // the input delivers another format: convert each buffer to the tap format
        noInput,  // the input reports no samples or no channels: nothing to tap
    };

    explicit CaptureFormat(AudioFormat tapFormat) : tapFormat_(tapFormat) {}

    // A NaN sample rate is not greater than 0 either.
    static bool usable(AudioFormat format) { return format.sampleRate > 0 && format.channelCount > 0; }

    AudioFormat tapFormat() const { return tapFormat_; }

    Route routeFor(AudioFormat input) const {
        if (!usable(input)) return Route::noInput;
        if (input.sampleRate == tapFormat_.sampleRate && input.channelCount == tapFormat_.channelCount) {
            return Route::direct;
        }
        return Route::convert;
    }

private:
    AudioFormat tapFormat_;
};

}  // namespace hotword::platform
