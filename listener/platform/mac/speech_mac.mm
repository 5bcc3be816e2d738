// Speech recognition and audio capture on macOS: Speech (SFSpeechRecognizer
// and its buffer requests and tasks), AVFoundation (capture authorization)
// and AVFAudio (the audio engine's input tap). Compiled with ARC.
#import <AVFoundation/AVFoundation.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../failed_task.h"
#include "../recovering_audio_engine.h"
#include "backend_mac.h"

namespace hotword::platform::mac {

namespace {

// nil when the bytes are not valid UTF-8.
NSString* makeString(const std::string& text) {
    return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
}

std::string toStdString(NSString* string) {
    if (string == nil) return {};
    const char* utf8 = string.UTF8String;
    return utf8 != nullptr ? std::string(utf8) : std::string();
}

// Runs `body`; false when it raised an Objective-C exception. AVFAudio and
// Speech raise them for some failures (a tap format the input cannot
// deliver, an engine that cannot prepare or start, a buffer a request
// refuses) instead of returning an error. The files are compiled with
// -fobjc-arc-exceptions, so that what ARC held in the frames an exception
// leaves is released.
template <typename Body>
bool withoutException(Body body) {
    @try {
        body();
        return true;
    } @catch (NSException* exception) {
        (void)exception;
        return false;
    }
}

class MacAudioBuffer final : public AudioBuffer {
public:
    explicit MacAudioBuffer(AVAudioPCMBuffer* buffer) : buffer_(buffer) {}
    AVAudioPCMBuffer* get() const { return buffer_; }

private:
    AVAudioPCMBuffer* buffer_;
};

class MacRecognitionRequest final : public RecognitionRequest {
public:
    MacRecognitionRequest() : request_([[SFSpeechAudioBufferRecognitionRequest alloc] init]) {}

    void setShouldReportPartialResults(bool value) override { request_.shouldReportPartialResults = value; }
    void setRequiresOnDeviceRecognition(bool value) override { request_.requiresOnDeviceRecognition = value; }
    void setTaskHint(int hint) override { request_.taskHint = static_cast<SFSpeechRecognitionTaskHint>(hint); }

    void setContextualStrings(const std::vector<std::string>& strings) override {
        @autoreleasepool {
            NSMutableArray<NSString*>* array = [NSMutableArray arrayWithCapacity:strings.size()];
            for (const std::string& text : strings) {
                NSString* string = makeString(text);
                if (string != nil) [array addObject:string];
            }
            request_.contextualStrings = array;
        }
    }

    // From the capture thread. SFSpeechAudioBufferRecognitionRequest accepts
    // buffers from any thread, also after endAudio; a buffer it refuses
    // (raises) is dropped, and the next one is appended as usual.
    void appendAudio(const AudioBuffer& buffer) override {
        const auto* macBuffer = dynamic_cast<const MacAudioBuffer*>(&buffer);
        if (macBuffer == nullptr) return;
        withoutException([&] { [request_ appendAudioPCMBuffer:macBuffer->get()]; });
    }

    void endAudio() override {
        withoutException([&] { [request_ endAudio]; });
    }

    SFSpeechAudioBufferRecognitionRequest* get() const { return request_; }

private:
    SFSpeechAudioBufferRecognitionRequest* request_;
};

class MacRecognitionTask final : public RecognitionTask {
public:
    explicit MacRecognitionTask(SFSpeechRecognitionTask* task) : task_(task) {}
    void cancel() override {
        withoutException([&] { [task_ cancel]; });
    }

private:
    SFSpeechRecognitionTask* task_;
};

class MacRecognizer final : public Recognizer {
public:
    MacRecognizer(SFSpeechRecognizer* recognizer, std::shared_ptr<MainQueue> mainQueue)
        : recognizer_(recognizer), mainQueue_(std::move(mainQueue)) {}

    bool isAvailable() override { return recognizer_.isAvailable; }
    bool supportsOnDeviceRecognition() override { return recognizer_.supportsOnDeviceRecognition; }

    std::string localeIdentifier() override {
        @autoreleasepool {
            return toStdString(recognizer_.locale.localeIdentifier);
        }
    }

    // The recognizer's queue is left alone: result handlers arrive on the
    // main queue, its default. A task that cannot be started (the call
    // raised) is a session that failed at once.
    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                     ResultHandler handler) override {
        auto* macRequest = dynamic_cast<MacRecognitionRequest*>(request.get());
        if (macRequest == nullptr) return nullptr;
        auto sharedHandler = std::make_shared<ResultHandler>(std::move(handler));
        SFSpeechRecognitionTask* task = nil;
        withoutException([&] {
            task = [recognizer_
                recognitionTaskWithRequest:macRequest->get()
                             resultHandler:^(SFSpeechRecognitionResult* _Nullable result, NSError* _Nullable error) {
                               std::optional<RecognitionResult> resultValue;
                               if (result != nil) {
                                   resultValue = RecognitionResult{
                                       toStdString(result.bestTranscription.formattedString),
                                       static_cast<bool>(result.isFinal)};
                               }
                               std::optional<RecognitionError> errorValue;
                               if (error != nil) errorValue = RecognitionError{toStdString(error.localizedDescription)};
                               (*sharedHandler)(resultValue, errorValue);
                             }];
        });
        if (task == nil) {
            return FailedRecognitionTask::make(
                *mainQueue_, [sharedHandler](const std::optional<RecognitionResult>& result,
                                             const std::optional<RecognitionError>& error) {
                    (*sharedHandler)(result, error);
                });
        }
        return std::make_shared<MacRecognitionTask>(task);
    }

private:
    SFSpeechRecognizer* recognizer_;
    std::shared_ptr<MainQueue> mainQueue_;
};

// One buffer of the input's format converted to the tap's format, or nil
// when the converter fails or raises. The converter keeps its state between
// buffers (a sample-rate converter looks ahead): each call hands it one
// buffer and then reports that no more data is there for now.
AVAudioPCMBuffer* convertBuffer(AVAudioConverter* converter, AVAudioPCMBuffer* input) {
    AVAudioFormat* output = converter.outputFormat;
    const double ratio = output.sampleRate / input.format.sampleRate;
    const auto capacity = static_cast<AVAudioFrameCount>(std::ceil(input.frameLength * ratio)) + 64;
    AVAudioPCMBuffer* converted = [[AVAudioPCMBuffer alloc] initWithPCMFormat:output frameCapacity:capacity];
    if (converted == nil) return nil;
    // The input block runs inside convertToBuffer, never later.
    bool handedOver = false;
    bool* const handed = &handedOver;
    AVAudioConverterOutputStatus status = AVAudioConverterOutputStatus_Error;
    const bool ran = withoutException([&] {
        NSError* error = nil;
        status = [converter convertToBuffer:converted
                                      error:&error
                         withInputFromBlock:^AVAudioBuffer* _Nullable(AVAudioPacketCount packetCount,
                                                                      AVAudioConverterInputStatus* inputStatus) {
                           (void)packetCount;
                           if (*handed) {
                               *inputStatus = AVAudioConverterInputStatus_NoDataNow;
                               return nil;
                           }
                           *handed = true;
                           *inputStatus = AVAudioConverterInputStatus_HaveData;
                           return input;
                         }];
    });
    if (!ran || status == AVAudioConverterOutputStatus_Error || converted.frameLength == 0) return nil;
    return converted;
}

// The calls of AVAudioEngine and its input node, each guarded: a call that
// raises is a call that failed. The engine stops by itself when the input
// device or its configuration changes
// (AVAudioEngineConfigurationChangeNotification); what happens then is
// decided by RecoveringAudioEngine, above these calls.
class MacEngineCalls final : public EngineCalls {
public:
    MacEngineCalls() : engine_([[AVAudioEngine alloc] init]) {}
    ~MacEngineCalls() override { stopObserving(); }
    MacEngineCalls(const MacEngineCalls&) = delete;
    MacEngineCalls& operator=(const MacEngineCalls&) = delete;

    // The input node is first reached here, not when the engine is made.
    std::optional<AudioFormat> inputFormat(int bus) override {
        @autoreleasepool {
            std::optional<AudioFormat> result;
            withoutException([&] {
                AVAudioFormat* format = [engine_.inputNode outputFormatForBus:static_cast<AVAudioNodeBus>(bus)];
                lastInputFormat_ = format;
                result = AudioFormat{format.sampleRate, format.channelCount};
            });
            return result;
        }
    }

    // The tap gets the very format object the input node reported, when the
    // values asked for are that format's. The first tap's format is kept: a
    // converting tap converts to it.
    bool installTap(int bus, std::uint32_t bufferSize, AudioFormat format, std::optional<AudioFormat> convertTo,
                    TapBlock block) override {
        @autoreleasepool {
            AVAudioFormat* tapFormat = formatObject(format);
            if (tapFormat == nil) return false;
            AVAudioConverter* converter = nil;
            if (convertTo) {
                AVAudioFormat* target = firstTapFormat_;
                if (target == nil || target.sampleRate != convertTo->sampleRate ||
                    target.channelCount != convertTo->channelCount) {
                    target = [[AVAudioFormat alloc] initStandardFormatWithSampleRate:convertTo->sampleRate
                                                                            channels:convertTo->channelCount];
                }
                if (target == nil) return false;
                withoutException([&] { converter = [[AVAudioConverter alloc] initFromFormat:tapFormat toFormat:target]; });
                if (converter == nil) return false;
            } else if (firstTapFormat_ == nil) {
                firstTapFormat_ = tapFormat;
            }
            auto sharedBlock = std::make_shared<TapBlock>(std::move(block));
            return withoutException([&] {
                [engine_.inputNode installTapOnBus:static_cast<AVAudioNodeBus>(bus)
                                        bufferSize:bufferSize
                                            format:tapFormat
                                             block:^(AVAudioPCMBuffer* buffer, AVAudioTime* when) {
                                               (void)when;
                                               @autoreleasepool {
                                                   if (converter == nil) {
                                                       (*sharedBlock)(MacAudioBuffer(buffer));
                                                       return;
                                                   }
                                                   // A buffer that fails to convert is dropped.
                                                   AVAudioPCMBuffer* converted = convertBuffer(converter, buffer);
                                                   if (converted != nil) (*sharedBlock)(MacAudioBuffer(converted));
                                               }
                                             }];
            });
        }
    }

    bool removeTap(int bus) override {
        return withoutException([&] { [engine_.inputNode removeTapOnBus:static_cast<AVAudioNodeBus>(bus)]; });
    }

    bool prepare() override {
        return withoutException([&] { [engine_ prepare]; });
    }

    bool start() override {
        @autoreleasepool {
            bool started = false;
            withoutException([&] {
                NSError* error = nil;
                started = [engine_ startAndReturnError:&error];
            });
            return started;
        }
    }

    bool isRunning() override { return engine_.isRunning; }

    void stop() override {
        withoutException([&] { [engine_ stop]; });
    }

    // A new engine: the old one's input node may stay on a device that is
    // gone. The caller removed the old one's tap.
    bool rebuild() override {
        @autoreleasepool {
            AVAudioEngine* fresh = nil;
            withoutException([&] { fresh = [[AVAudioEngine alloc] init]; });
            if (fresh == nil) return false;
            withoutException([&] { [engine_ stop]; });
            stopObserving();
            engine_ = fresh;
            lastInputFormat_ = nil;
            startObserving();
            return true;
        }
    }

    void observeConfigurationChanges(std::function<void()> changed) override {
        changed_ = std::make_shared<std::function<void()>>(std::move(changed));
        stopObserving();
        startObserving();
    }

private:
    AVAudioFormat* formatObject(AudioFormat format) {
        AVAudioFormat* object = lastInputFormat_;
        if (object != nil && object.sampleRate == format.sampleRate && object.channelCount == format.channelCount) {
            return object;
        }
        return [[AVAudioFormat alloc] initStandardFormatWithSampleRate:format.sampleRate
                                                              channels:format.channelCount];
    }

    void startObserving() {
        if (!changed_) return;
        const std::shared_ptr<std::function<void()>> changed = changed_;
        observer_ = [[NSNotificationCenter defaultCenter]
            addObserverForName:AVAudioEngineConfigurationChangeNotification
                        object:engine_
                         queue:nil
                    usingBlock:^(NSNotification* notification) {
                      (void)notification;
                      (*changed)();
                    }];
    }

    void stopObserving() {
        if (observer_ != nil) [[NSNotificationCenter defaultCenter] removeObserver:observer_];
        observer_ = nil;
    }

    AVAudioEngine* engine_;
    AVAudioFormat* lastInputFormat_ = nil;
    AVAudioFormat* firstTapFormat_ = nil;  // what a converting tap converts to
    id observer_ = nil;
    std::shared_ptr<std::function<void()>> changed_;
};

class MacSpeechServices final : public SpeechServices {
public:
    explicit MacSpeechServices(std::shared_ptr<MainQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    int microphoneAuthorizationStatus() override {
        return static_cast<int>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
    }

    void requestMicrophoneAccess(std::function<void(bool granted)> handler) override {
        auto sharedHandler = std::make_shared<std::function<void(bool)>>(std::move(handler));
        [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                                 completionHandler:^(BOOL granted) {
                                   (*sharedHandler)(granted);
                                 }];
    }

    void requestSpeechAuthorization(std::function<void(int status)> handler) override {
        auto sharedHandler = std::make_shared<std::function<void(int)>>(std::move(handler));
        [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
          (*sharedHandler)(static_cast<int>(status));
        }];
    }

    std::shared_ptr<Recognizer> makeRecognizer(const std::string& localeIdentifier) override {
        @autoreleasepool {
            NSString* identifier = makeString(localeIdentifier);
            if (identifier == nil) return nullptr;
            SFSpeechRecognizer* recognizer =
                [[SFSpeechRecognizer alloc] initWithLocale:[NSLocale localeWithLocaleIdentifier:identifier]];
            if (recognizer == nil) return nullptr;
            return std::make_shared<MacRecognizer>(recognizer, mainQueue_);
        }
    }

    std::shared_ptr<AudioEngine> makeAudioEngine() override {
        return std::make_shared<RecoveringAudioEngine>(mainQueue_, std::make_shared<MacEngineCalls>());
    }

    std::shared_ptr<RecognitionRequest> makeRecognitionRequest() override {
        return std::make_shared<MacRecognitionRequest>();
    }

private:
    std::shared_ptr<MainQueue> mainQueue_;
};

}  // namespace

std::shared_ptr<SpeechServices> makeSpeechServices(std::shared_ptr<MainQueue> mainQueue) {
    return std::make_shared<MacSpeechServices>(std::move(mainQueue));
}

}  // namespace hotword::platform::mac
