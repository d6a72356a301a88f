#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "tests/support/FakeApplicationLocator.h"
#include "tests/support/Images.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ManualScheduler.h"
#include "timeline/core/TimelineStripServices.h"
#include "timeline/model/TimelineAppVisualCache.h"
#include "timeline/model/TimelineSearchPayloadCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <memory>

namespace pastframe::testing {

inline constexpr double kFixtureStart = 1'700'000'000.0;

inline QByteArray solidJPEG(const QColor& color, QSize size = QSize(320, 200)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return jpegBytes(image, 95);
}

// A frame of an application captured at a moment, with an optional small picture.
inline MemoryFrame stripFrame(double secondsAfterStart, const QString& bundleIdentifier = QStringLiteral("org.a"),
                              QByteArray thumbnail = {}) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.capturedAt = dateFromSecondsSince1970(kFixtureStart + secondsAfterStart);
    frame.context.appBundleIdentifier = bundleIdentifier;
    frame.context.appName = bundleIdentifier;
    frame.thumbnailJPEG = std::move(thumbnail);
    frame.pixelSize = QSizeF(1600, 1000);
    return frame;
}

// n frames two seconds apart, all of one application.
inline QList<MemoryFrame> stripFrames(int n, const QString& bundleIdentifier = QStringLiteral("org.a")) {
    QList<MemoryFrame> frames;
    for (int i = 0; i < n; ++i)
        frames.append(stripFrame(i * 2.0, bundleIdentifier));
    return frames;
}

inline PersistedAudioChunk stripChunk(double secondsAfterStart, double duration, QString transcript,
                                      AudioSource source = AudioSource::microphone) {
    PersistedAudioChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.capturedAt = dateFromSecondsSince1970(kFixtureStart + secondsAfterStart);
    chunk.duration = duration;
    chunk.source = source;
    chunk.transcript = std::move(transcript);
    return chunk;
}

// The strip's services over fakes: time moves only when the test moves it, icons come from a fake
// locator, the image cache and the preview's decoder record every decode on the GUI thread.
struct StripHarness {
    ManualClock clock{dateFromSecondsSince1970(kFixtureStart + 3600)};
    ManualScheduler scheduler{&clock};
    std::shared_ptr<FakeApplicationLocator> locator = std::make_shared<FakeApplicationLocator>();
    TimelineAppVisualCache visuals{TimelineAppVisualCache::Options{locator, std::nullopt}};
    std::shared_ptr<std::atomic<int>> guiThreadDecodes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    TimelineImageCache imageCache{TimelineImageCache::Options{64 << 20, countingDecoder(), 2}};
    TimelineSearchPayloadCache payloadCache;

    TimelineImageCache::Decoder countingDecoder() {
        return [gui = guiThreadDecodes, all = decodes](const MemoryFrame& frame) {
            ++*all;
            if (QThread::currentThread() == qApp->thread())
                ++*gui;
            return TimelineImageCache::decodeFrameImage(frame);
        };
    }

    TimelineStripServices services(TimelineFullImageLoader loader = {}) {
        TimelineStripServices s;
        s.visuals = &visuals;
        s.imageCache = &imageCache;
        s.payloadCache = &payloadCache;
        s.scheduler = &scheduler;
        s.clock = &clock;
        s.fullImageLoader = std::move(loader);
        s.decoder = countingDecoder();
        return s;
    }

    ~StripHarness() {
        imageCache.waitForPendingDecodes();
        visuals.waitForBackgroundWork();
    }
};

} // namespace pastframe::testing
