#include "pulse_audio_engine.h"

#include <pulse/pulseaudio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pcm_buffer.h"

namespace hotword::speech {

namespace {

using platform::AudioFormat;

// The longest the main thread waits for the server, per call: a slow or hung
// server must never keep the main loop from its signals and timers.
constexpr pa_usec_t mainThreadWait = 250 * PA_USEC_PER_MSEC;
// Reconnection attempts start this soon after a loss and back off to the
// longest delay; a working stream resets the delay.
constexpr pa_usec_t firstRetryDelay = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t longestRetryDelay = 1 * PA_USEC_PER_SEC;
// After the last of a burst of server events, the default source is looked
// up again this much later, then after twice, four and eight times as long
// (1, 3, 7 and 15 s after the event): PipeWire's PulseAudio server can
// report a new default some time after the events that announced it, with
// no event of its own, later still on a loaded machine.
constexpr pa_usec_t settleDelay = 1 * PA_USEC_PER_SEC;
constexpr int settleLooks = 4;
// The format reported while a server that exists has not answered yet. The
// stream always asks the server for the tap's format, so the server converts
// whatever the source delivers.
constexpr AudioFormat provisionalFormat{16000, 1};
// The size of the cookie of the native protocol.
constexpr std::size_t cookieLength = 256;

// What the engine knows of the server.
enum class ServerState {
    unknown,     // not connected yet, or a connection attempt under way
    absent,      // no server answered the last attempt
    noSource,    // connected; there is no default source
    ready,       // connected; the default source's format is known
};

class PulseAudioEngine final : public platform::AudioEngine {
public:
    PulseAudioEngine() = default;
    ~PulseAudioEngine() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        wanted_ = false;
        cancelRetry();
        dropStream();
        dropContext();
        dropProbe();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        if (cookie_ >= 0) close(cookie_);
    }
    PulseAudioEngine(const PulseAudioEngine&) = delete;
    PulseAudioEngine& operator=(const PulseAudioEngine&) = delete;

    AudioFormat inputFormat(int bus) override {
        if (bus != 0 || !startLoop()) return {};
        Locked locked(loop_);
        if (!context_ || serverState_ == ServerState::absent) {
            cancelRetry();
            connectContext();
        }
        waitFor([&] { return serverState_ != ServerState::unknown; });
        switch (serverState_) {
            case ServerState::ready: return sourceFormat_;
            case ServerState::absent:
            case ServerState::noSource: return {};
            case ServerState::unknown: break;
        }
        // A server exists but is slow to answer: not a final failure.
        return provisionalFormat;
    }

    void installTap(int bus, std::uint32_t bufferSize, AudioFormat format, platform::TapBlock block) override {
        if (bus != 0) return;
        std::lock_guard lock(tapMutex_);
        tap_ = std::move(block);
        tapFrames_ = bufferSize > 0 ? bufferSize : 1024;
        tapFormat_ = format;
    }

    void removeTap(int bus) override {
        if (bus != 0) return;
        std::lock_guard lock(tapMutex_);
        tap_ = nullptr;
    }

    void prepare() override {}

    bool start() override {
        if (!sampleSpec() || !startLoop()) return false;
        Locked locked(loop_);
        if (wanted_) return true;
        wanted_ = true;
        refused_ = false;
        retryDelay_ = firstRetryDelay;
        if (serverState_ == ServerState::ready) {
            openStream(defaultSource_);
            // A stream the server refuses at once is the engine failing to
            // start; one that is slow to come up goes on in the background.
            waitFor([&] { return !stream_ || pa_stream_get_state(stream_) != PA_STREAM_CREATING || refused_; });
            if (refused_) {
                wanted_ = false;
                cancelRetry();
                return false;
            }
        } else if (!context_ || serverState_ == ServerState::absent) {
            cancelRetry();
            connectContext();
        }
        return true;
    }

    // Started and not stopped, whether or not a server is there right now.
    bool isRunning() override { return wanted_.load(); }

    void stop() override {
        if (!loop_) return;
        Locked locked(loop_);
        wanted_ = false;
        cancelRetry();
        dropStream();
    }

private:
    class Locked {
    public:
        explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Locked() { pa_threaded_mainloop_unlock(loop_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    bool startLoop() {
        if (loop_) return true;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_threaded_mainloop_set_name(loop_, "hotword-audio");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return false;
        }
        return true;
    }

    std::optional<pa_sample_spec> sampleSpec() {
        std::lock_guard lock(tapMutex_);
        if (!(tapFormat_.sampleRate > 0) || tapFormat_.sampleRate > PA_RATE_MAX || tapFormat_.channelCount == 0 ||
            tapFormat_.channelCount > PA_CHANNELS_MAX) {
            return std::nullopt;
        }
        pa_sample_spec wanted{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(tapFormat_.sampleRate),
                            static_cast<std::uint8_t>(tapFormat_.channelCount)};
        if (!pa_sample_spec_valid(&wanted)) return std::nullopt;
        return wanted;
    }

    // With the loop locked, on the main thread: waits on the PulseAudio
    // thread's signal until `done` holds or mainThreadWait has passed.
    void waitFor(const std::function<bool()>& done) {
        bool timedOut = false;
        struct Alarm {
            pa_threaded_mainloop* loop;
            bool* timedOut;
        } alarm{loop_, &timedOut};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        pa_time_event* timer = api->time_new(
            api, nullptr,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
                auto* a = static_cast<Alarm*>(userdata);
                *a->timedOut = true;
                pa_threaded_mainloop_signal(a->loop, 0);
            },
            &alarm);
        struct timeval deadline;
        pa_timeval_add(pa_gettimeofday(&deadline), mainThreadWait);
        api->time_restart(timer, &deadline);
        while (!done() && !timedOut) pa_threaded_mainloop_wait(loop_);
        api->time_free(timer);
    }

    // The cookie the library sends to the server: an anonymous memory file of
    // zeros. Without one, libpulse creates a cookie file in the user's home
    // directory, or logs on standard error when it cannot. Local servers
    // authorize by the peer's credentials.
    const char* cookiePath() {
        if (cookie_ < 0) {
            cookie_ = memfd_create("pulse-cookie", MFD_CLOEXEC);
            if (cookie_ < 0) return nullptr;
            const std::vector<char> zeros(cookieLength, 0);
            if (write(cookie_, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) {
                close(cookie_);
                cookie_ = -1;
                return nullptr;
            }
            std::snprintf(cookiePath_, sizeof cookiePath_, "/proc/self/fd/%d", cookie_);
        }
        return cookiePath_;
    }

    // Everything below runs with the loop locked: on the PulseAudio thread
    // (callbacks) or on the main thread inside Locked.

    void connectContext() {
        dropStream();
        dropContext();
        serverState_ = ServerState::unknown;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "hotword-agent");
        if (!context_) return lost();
        if (const char* cookie = cookiePath()) pa_context_load_cookie_from_file(context_, cookie);
        pa_context_set_state_callback(context_, &PulseAudioEngine::contextStateChanged, this);
        // Never starts a server.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
    }

    void dropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        querying_ = false;
        queryAgain_ = false;
        if (settle_) {
            pa_threaded_mainloop_get_api(loop_)->time_free(settle_);
            settle_ = nullptr;
        }
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // The server went away or never answered: try again later.
    void lost() {
        dropStream();
        dropContext();
        serverState_ = ServerState::absent;
        pa_threaded_mainloop_signal(loop_, 0);
        if (wanted_) scheduleRetry();
    }

    void scheduleRetry() {
        if (retry_) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        struct timeval deadline;
        pa_timeval_add(pa_gettimeofday(&deadline), retryDelay_);
        retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
        retry_ = api->time_new(
            api, &deadline,
            [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* userdata) {
                auto* engine = static_cast<PulseAudioEngine*>(userdata);
                a->time_free(event);
                engine->retry_ = nullptr;
                engine->retry();
            },
            this);
    }

    // Looks the default source up again settleLooks times after the last
    // event, at growing intervals; an event starts the series again.
    void lookAgainLater() {
        settleStep_ = 0;
        armSettle();
    }

    void armSettle() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        struct timeval deadline;
        pa_timeval_add(pa_gettimeofday(&deadline), settleDelay << settleStep_);
        if (settle_) return api->time_restart(settle_, &deadline);
        settle_ = api->time_new(
            api, &deadline,
            [](pa_mainloop_api* a, pa_time_event* event, const struct timeval*, void* userdata) {
                auto* engine = static_cast<PulseAudioEngine*>(userdata);
                a->time_free(event);
                engine->settle_ = nullptr;
                if (!engine->context_ || pa_context_get_state(engine->context_) != PA_CONTEXT_READY) return;
                engine->queryServer();
                engine->probeDefault();
                if (++engine->settleStep_ < settleLooks) engine->armSettle();
            },
            this);
    }

    // PipeWire's PulseAudio server (0.3.65) can stop updating what it tells
    // one connection: no more events, and the old default source in every
    // answer, while new connections are told the new one. So each of the
    // looks after an event also asks over a connection of its own, made for
    // that one question; when the two disagree, the engine's connection is
    // made anew, which opens the stream on the default source the server
    // now tells it.
    void probeDefault() {
        if (probe_ || !wanted_) return;
        probe_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "hotword-agent");
        if (!probe_) return;
        if (const char* cookie = cookiePath()) pa_context_load_cookie_from_file(probe_, cookie);
        pa_context_set_state_callback(probe_, &PulseAudioEngine::probeStateChanged, this);
        if (pa_context_connect(probe_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) dropProbe();
    }

    void dropProbe() {
        if (!probe_) return;
        pa_context_set_state_callback(probe_, nullptr, nullptr);
        pa_context_disconnect(probe_);
        pa_context_unref(probe_);
        probe_ = nullptr;
    }

    static void probeStateChanged(pa_context* probe, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        switch (pa_context_get_state(probe)) {
            case PA_CONTEXT_READY:
                if (pa_operation* operation = pa_context_get_server_info(probe, &PulseAudioEngine::probeAnswer, engine)) {
                    pa_operation_unref(operation);
                } else {
                    engine->dropProbe();
                }
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                engine->dropProbe();
                break;
            default:
                break;
        }
    }

    static void probeAnswer(pa_context* probe, const pa_server_info* info, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        if (probe != engine->probe_) return;
        const std::string told = info && info->default_source_name ? info->default_source_name : "";
        engine->dropProbe();
        // A name that is no source ("@DEFAULT_SOURCE@" while there is none)
        // or an answer that agrees says nothing about the engine's
        // connection.
        if (told.empty() || told.front() == '@' || told == engine->defaultSource_) return;
        if (!engine->wanted_ || !engine->context_ || pa_context_get_state(engine->context_) != PA_CONTEXT_READY) return;
        engine->cancelRetry();
        engine->connectContext();
    }

    void cancelRetry() {
        if (!retry_) return;
        pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
    }

    void retry() {
        if (!wanted_) return;
        if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return connectContext();
        // No stream, or one that may not be on the default source.
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) queryServer();
    }

    // Asks for the default source. A burst of events while a question is
    // under way asks once more when its answer comes, not once per event.
    void queryServer() {
        if (querying_) {
            queryAgain_ = true;
            return;
        }
        if (pa_operation* operation = pa_context_get_server_info(context_, &PulseAudioEngine::serverInfo, this)) {
            querying_ = true;
            queryAgain_ = false;
            pa_operation_unref(operation);
        }
    }

    static void contextStateChanged(pa_context* context, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                pa_context_set_subscribe_callback(context, &PulseAudioEngine::serverEvent, engine);
                if (pa_operation* operation = pa_context_subscribe(
                        context,
                        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_CARD),
                        nullptr, nullptr)) {
                    pa_operation_unref(operation);
                }
                engine->queryServer();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                engine->lost();
                break;
            default:
                break;
        }
    }

    // Any change of the server, a source or a card may come with a new
    // default source, and servers differ in which event announces it
    // (PipeWire's PulseAudio server does not always send a server change
    // when a microphone comes back as the default): every one of them has
    // the default looked up again, while a stream is open too, and again in
    // the 15 s after the last of them. Nothing else asks the server anything
    // while a stream runs.
    static void serverEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
            case PA_SUBSCRIPTION_EVENT_SERVER:
            case PA_SUBSCRIPTION_EVENT_SOURCE:
            case PA_SUBSCRIPTION_EVENT_CARD:
                engine->queryServer();
                engine->lookAgainLater();
                break;
            default:
                break;
        }
    }

    static void serverInfo(pa_context* context, const pa_server_info* info, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        if (context != engine->context_) return;
        engine->querying_ = false;
        if (engine->queryAgain_) return engine->queryServer();
        const std::string source = info && info->default_source_name ? info->default_source_name : "";
        if (source.empty()) {
            engine->serverState_ = ServerState::noSource;
            engine->dropStream();
            pa_threaded_mainloop_signal(engine->loop_, 0);
            return;  // a source that appears is announced by an event
        }
        if (pa_operation* operation =
                pa_context_get_source_info_by_name(context, source.c_str(), &PulseAudioEngine::sourceInfo, engine)) {
            pa_operation_unref(operation);
        }
    }

    static void sourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        if (context != engine->context_ || eol != 0 || !info) {
            if (eol < 0 && context == engine->context_) {
                // No such source: it went away between the two answers, or
                // it is the default already and not yet one the server
                // lists (a microphone coming back on PipeWire). The server
                // may announce nothing more, so the engine looks again.
                if (engine->serverState_ == ServerState::unknown) {
                    engine->serverState_ = ServerState::noSource;
                    pa_threaded_mainloop_signal(engine->loop_, 0);
                }
                if (engine->wanted_) engine->scheduleRetry();
            }
            return;
        }
        engine->sourceFormat_ = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
        engine->defaultSource_ = info->name;
        engine->defaultSourceIndex_ = info->index;
        engine->serverState_ = ServerState::ready;
        pa_threaded_mainloop_signal(engine->loop_, 0);
        if (!engine->wanted_) return;
        // Follow the default source: a stream on another one is replaced.
        // Where a stream that runs records is asked of the server: a name
        // the stream was opened with, or even the one the server reported
        // when it became ready, may not be where the session manager linked
        // it (PipeWire links a stream whose source is not there yet to
        // another one, and may not report it as moved).
        if (!engine->stream_) return engine->openStream(engine->defaultSource_);
        if (!engine->streamReady_) {
            // It becomes ready on the source it asked for, or is checked then.
            if (engine->streamSource_ != engine->defaultSource_) engine->openStream(engine->defaultSource_);
            return;
        }
        if (pa_operation* operation = pa_context_get_source_output_info(
                context, pa_stream_get_index(engine->stream_), &PulseAudioEngine::streamPlacement, engine)) {
            pa_operation_unref(operation);
        }
    }

    // Where the running stream records. On the default source: the stream is
    // where it belongs, and a later loss retries quickly again. Elsewhere: it
    // is dropped and opened again on the retry timer, whose delay grows while
    // the server keeps putting it on another source.
    static void streamPlacement(pa_context* context, const pa_source_output_info* info, int eol, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        if (context != engine->context_ || eol != 0 || !info || !engine->wanted_ || !engine->stream_ ||
            !engine->streamReady_ || info->index != pa_stream_get_index(engine->stream_)) {
            return;
        }
        if (info->source == engine->defaultSourceIndex_) {
            engine->retryDelay_ = firstRetryDelay;
            return;
        }
        engine->dropStream();
        engine->scheduleRetry();
    }

    // A record stream in the tap's format on the named source; the server
    // converts from the source's format.
    void openStream(const std::string& source) {
        dropStream();
        const auto format = sampleSpec();
        if (!format || !context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
        std::uint32_t frames = 0;
        {
            std::lock_guard lock(tapMutex_);
            frames = tapFrames_;
        }
        pa_channel_map map;
        pa_channel_map_init_extend(&map, format->channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context_, "wake-phrase capture", &*format, &map);
        if (!stream_) return scheduleRetry();
        capturedChannels_ = format->channels;
        captured_.clear();
        streamSource_ = source;
        pa_stream_set_state_callback(stream_, &PulseAudioEngine::streamStateChanged, this);
        pa_stream_set_read_callback(stream_, &PulseAudioEngine::readable, this);
        pa_stream_set_moved_callback(stream_, &PulseAudioEngine::streamMoved, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = frames * static_cast<std::uint32_t>(pa_frame_size(&*format));
        if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attributes,
                                     PA_STREAM_ADJUST_LATENCY) < 0) {
            dropStream();
            scheduleRetry();
        }
    }

    void dropStream() {
        streamReady_ = false;
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
            // The server has not answered the connection yet, and libpulse
            // cannot disconnect a stream before it has: released now, the
            // stream would come up on the server afterwards and record
            // there for as long as the agent runs. It keeps this reference
            // until the answer comes and is disconnected then.
            pa_stream_set_state_callback(stream_, &PulseAudioEngine::abandonedStreamStateChanged, nullptr);
        } else {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        stream_ = nullptr;
        streamSource_.clear();
    }

    // A stream dropped while it was connecting: disconnected once the server
    // has made it, released once it has ended (also when the context goes).
    static void abandonedStreamStateChanged(pa_stream* stream, void*) {
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                pa_stream_disconnect(stream);
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_unref(stream);
                break;
            default:
                break;
        }
    }

    static void streamStateChanged(pa_stream* stream, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_READY:
                engine->streamReady_ = true;
                pa_threaded_mainloop_signal(engine->loop_, 0);
                // Checks where it records, and whether that is still the
                // default source.
                engine->queryServer();
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED: {
                // The source went away, or the server ended the stream.
                const bool wasReady = engine->streamReady_;
                engine->dropStream();
                if (!wasReady) engine->refused_ = true;
                pa_threaded_mainloop_signal(engine->loop_, 0);
                if (engine->wanted_) engine->scheduleRetry();
                break;
            }
            default:
                break;
        }
    }

    // The server moved the stream to another source: when its source goes
    // away it is moved to the fallback, and the server may move it back when
    // the source returns. The move may be how the default changed, with no
    // event of its own: look again.
    static void streamMoved(pa_stream*, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        engine->queryServer();
        engine->lookAgainLater();
    }

    // On the PulseAudio thread: gathers the captured samples and hands them
    // to the tap in buffers of its size.
    static void readable(pa_stream* stream, std::size_t, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                engine->captured_.insert(engine->captured_.end(), samples, samples + bytes / sizeof(float));
            }
            pa_stream_drop(stream);
        }
        engine->deliverCaptured();
    }

    void deliverCaptured() {
        std::lock_guard lock(tapMutex_);
        const std::size_t chunk = static_cast<std::size_t>(tapFrames_) * capturedChannels_;
        std::size_t at = 0;
        while (captured_.size() - at >= chunk) {
            if (tap_) {
                const PcmBuffer buffer(tapFormat_, std::vector<float>(captured_.begin() + static_cast<std::ptrdiff_t>(at),
                                                                      captured_.begin() + static_cast<std::ptrdiff_t>(at + chunk)));
                tap_(buffer);
            }
            at += chunk;
        }
        captured_.erase(captured_.begin(), captured_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    pa_threaded_mainloop* loop_ = nullptr;  // made on first use, on the main thread

    // Guarded by the loop's lock.
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string streamSource_;  // the source the stream was opened on
    std::string defaultSource_;  // the default source whose format is known
    std::uint32_t defaultSourceIndex_ = PA_INVALID_INDEX;
    bool querying_ = false;      // a question for the default source is under way
    bool queryAgain_ = false;    // and events came while it was
    pa_time_event* retry_ = nullptr;
    pa_context* probe_ = nullptr;      // the connection of one question (probeDefault)
    pa_time_event* settle_ = nullptr;  // the next look after a burst of events
    int settleStep_ = 0;                // how many of those looks were made
    pa_usec_t retryDelay_ = firstRetryDelay;
    ServerState serverState_ = ServerState::unknown;
    AudioFormat sourceFormat_;
    bool streamReady_ = false;
    bool refused_ = false;  // the server ended a stream before it was ready
    int cookie_ = -1;
    char cookiePath_[48] = {};

    std::atomic<bool> wanted_{false};  // between start() and stop(); written with the loop locked

    std::mutex tapMutex_;  // guards the tap; held while it runs
    platform::TapBlock tap_;
    std::uint32_t tapFrames_ = 1024;
    AudioFormat tapFormat_;
    std::uint32_t capturedChannels_ = 0;  // PulseAudio thread only, like captured_
    std::vector<float> captured_;
};

}  // namespace

std::shared_ptr<platform::AudioEngine> makePulseAudioEngine() { return std::make_shared<PulseAudioEngine>(); }

}  // namespace hotword::speech

#if defined(__SANITIZE_THREAD__)
// libpulse is not built with ThreadSanitizer: it publishes its lazily made
// mutexes through atomics the sanitizer cannot see, which reads as a race in
// pa_mutex_lock. Its own synchronization is not ours to check.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulsecommon\n"
           "race:libpulse.so\n";
}
#endif
