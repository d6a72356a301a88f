#pragma once

#include "engine/AudioCapturing.h"
#include "engine/AudioTranscribing.h"
#include "engine/CapturePermissionChecking.h"
#include "engine/FrameChangeComparing.h"
#include "engine/LockScreenMonitoring.h"
#include "engine/OCRRecognizing.h"
#include "engine/OstrelCaptureError.h"
#include "engine/PowerStateMonitoring.h"
#include "engine/ScreenCapturing.h"
#include "engine/WindowContextTracking.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

namespace pastframe::testing {

// A screen capturer that hands out scripted images in order (the last one repeats) or throws.
class ScriptedScreenCapturer final : public ScreenCapturing {
public:
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
    std::deque<QImage> images;
    std::optional<OstrelCaptureError::Code> failure;
    std::function<void()> beforeAnswer; // runs on the calling thread, before the answer
    uint32_t displayID = 1;
    ScreenLayout layout;                              // handed out with every image
    std::atomic<bool> frontWindowNotYetDrawn = false; // handed out with every image
    std::atomic<int> calls = 0;
    bool lastIncludeCursor = false;
    QSet<QString> lastExcluded;

    CaptureSnapshot capture(const ScreenCaptureOptions& options, const CaptureContext& context) override {
        if (beforeAnswer)
            beforeAnswer();
        std::lock_guard lock(m_mutex);
        ++calls;
        lastIncludeCursor = options.includeCursor;
        lastExcluded = options.excludedBundleIdentifiers;
        if (failure)
            throw OstrelCaptureError(*failure);
        QImage image = images.empty() ? QImage() : images.front();
        if (images.size() > 1)
            images.pop_front();
        if (image.isNull())
            throw OstrelCaptureError(OstrelCaptureError::Code::emptyDisplayImage);
        return CaptureSnapshot{image, now(), displayID, context, layout, frontWindowNotYetDrawn};
    }

private:
    std::mutex m_mutex;
};

// A finer frame comparison that sees an image as one tile, the grey of its top-left pixel, and
// calls a move of at least `threshold` grey levels new content. Counts its calls and notes
// whether one ran on the GUI thread.
class FakeFrameChangeComparison final : public FrameChangeComparing {
public:
    int threshold = 1;
    mutable std::atomic<int> describeCalls = 0;
    mutable std::atomic<int> comparisons = 0;
    mutable std::atomic<bool> ranOnGuiThread = false;

    TileLuminanceGrid describe(const QImage& image) const override {
        ++describeCalls;
        noteThread();
        if (image.isNull())
            return {};
        return TileLuminanceGrid{image.width(), image.height(), 1, 1, 1, {uint8_t(qGray(image.pixel(0, 0)))}};
    }
    bool showsNewContent(const TileLuminanceGrid& kept, const TileLuminanceGrid& candidate) const override {
        ++comparisons;
        noteThread();
        if (kept.means.size() != 1 || candidate.means.size() != 1)
            return true;
        return std::abs(int(kept.means[0]) - int(candidate.means[0])) >= threshold;
    }

private:
    void noteThread() const {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ranOnGuiThread = true;
    }
};

// A recogniser that answers with a fixed result (or throws a given error).
class ScriptedOCR final : public OCRRecognizing {
public:
    OCRResult result;
    std::function<void()> beforeAnswer;
    std::optional<QString> failure; // thrown as an Error with this description
    bool failureIsPassing = false;  // the error says only this attempt failed (a time limit)
    std::atomic<int> calls = 0;
    ScreenLayout lastLayout;

    using OCRRecognizing::recognize;
    OCRResult recognize(const QImage&, const ScreenLayout& layout) override {
        ++calls;
        lastLayout = layout;
        if (beforeAnswer)
            beforeAnswer();
        if (failure) {
            struct RecognitionError final : Error {
                QString text;
                bool passing = false;
                QString domain() const override { return QStringLiteral("Fake.OCR"); }
                int code() const override { return 1; }
                QString description() const override { return text; }
                bool isPassing() const override { return passing; }
            } error;
            error.text = *failure;
            error.passing = failureIsPassing;
            throw error;
        }
        return result;
    }
};

class FakePermissionChecker final : public CapturePermissionChecking {
public:
    bool screen = true;
    bool microphone = true;
    bool microphoneAnswer = true;
    int microphoneRequests = 0;

    bool hasScreenRecordingPermission() const override { return screen; }
    bool hasMicrophoneAccess() const override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        ++microphoneRequests;
        microphone = microphoneAnswer;
        completion(microphoneAnswer);
    }
};

class FakeWindowContextTracker final : public WindowContextTracking {
public:
    CaptureContext context;
    BrowserInspectionGap gap = BrowserInspectionGap::none;
    std::function<void()> beforeAnswer; // runs on the calling thread, before the answer
    std::atomic<int> reads = 0;
    std::atomic<int> readsOnGuiThread = 0;
    CaptureContext currentContext() override {
        ++reads;
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++readsOnGuiThread;
        if (beforeAnswer)
            beforeAnswer();
        return context;
    }
    BrowserInspectionGap lastBrowserInspectionGap() const override { return gap; }
    // After the screenshot; unset, the context stands as read.
    std::function<std::optional<CaptureContext>(const CaptureContext&)> confirm;
    std::atomic<int> confirmsOnGuiThread = 0;
    std::optional<CaptureContext> confirmedAfterScreenshot(const CaptureContext& read) override {
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++confirmsOnGuiThread;
        return confirm ? confirm(read) : read;
    }
};

class FakePowerMonitor final : public PowerStateMonitoring {
public:
    PowerSource source = PowerSource::ac;
    ThermalState thermal = ThermalState::nominal;
    PowerSource currentPowerSource() override { return source; }
    ThermalState thermalState() override { return thermal; }
};

class FakeLockScreenMonitor final : public LockScreenMonitoring {
public:
    bool locked = false;
    bool isScreenLocked() override { return locked; }
    QSet<QString> lockScreenBundleIdentifiers() const override {
        return {QStringLiteral("xscreensaver"), QStringLiteral("i3lock")};
    }
};

// Audio capture that records its calls; the test delivers chunks through `deliver`.
class FakeAudioCapturer final : public AudioCapturing {
public:
    bool running = false;
    int starts = 0;
    int stops = 0;
    bool lastSystem = false;
    bool lastMicrophone = false;
    std::optional<QString> lastDevice;
    ChunkHandler handler;
    StopHandler stopHandler;
    std::function<void()> startFailure;
    bool startsNothing = false; // start() returns normally without any capturer running

    void start(AudioSources sources, const std::optional<QString>& device, double, ChunkHandler onChunk,
               StopHandler onStopped) override {
        ++starts;
        lastSystem = sources.system;
        lastMicrophone = sources.microphone;
        lastDevice = device;
        if (startFailure)
            startFailure();
        if (startsNothing || (!sources.system && !sources.microphone))
            return;
        handler = std::move(onChunk);
        stopHandler = std::move(onStopped);
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }
    void deliver(AudioChunkPayload chunk) {
        if (handler)
            handler(std::move(chunk));
    }
};

// A transcriber that maps chunk ids to transcripts, with a default. An answer of none is a
// transcription the engine failed on.
class FakeTranscriber final : public AudioTranscribing {
public:
    QString defaultTranscript;
    bool modelAvailable = true;
    std::function<std::optional<QString>(const AudioChunkPayload&)> answer;
    int calls = 0;

    std::optional<QString> transcribe(const AudioChunkPayload& chunk) override {
        ++calls;
        return answer ? answer(chunk) : defaultTranscript;
    }
    bool isModelAvailable() const override { return modelAvailable; }
};

} // namespace pastframe::testing
