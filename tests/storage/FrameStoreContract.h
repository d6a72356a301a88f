#pragma once

// The behaviour every MemoryFrameStoring implementation shares, written once. An
// implementation joins with one line in its own test file:
//
//   PASTFRAME_FRAME_STORE_CONTRACT(Ephemeral, [] {
//       return FrameStoreUnderTest{std::make_shared<EphemeralMemoryFrameStore>(), nullptr};
//   });
//
// The factory runs once per test and may keep folders, key stores and the like alive in
// `resources` for as long as the store lives.

#include "engine/MemoryFrameStoring.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace pastframe::testing {

struct FrameStoreUnderTest {
    std::shared_ptr<MemoryFrameStoring> store;
    std::shared_ptr<void> resources;
    // A new store over what `store` left behind, for a store that keeps its history; else empty.
    std::function<std::shared_ptr<MemoryFrameStoring>()> reopen;
};

struct FrameStoreFactory {
    std::string name;
    std::function<FrameStoreUnderTest()> make;
};

// Records with fixed, exactly representable times, for the contract and for tests of one store.
struct FrameStoreRecords {
    // A fixed origin with whole seconds, so times survive any storage encoding exactly.
    static Date at(double secondsAfterOrigin) { return dateFromSecondsSince1970(1'780'000'000.0 + secondsAfterOrigin); }

    static MemoryFrame frame(double secondsAfterOrigin, const QString& text = QStringLiteral("plain"),
                             CaptureContext context = {}) {
        MemoryFrame made;
        made.id = QUuid::createUuid();
        made.capturedAt = at(secondsAfterOrigin);
        made.text = text;
        made.image = QImage(32, 18, QImage::Format_RGB32);
        made.image.fill(qRgb(40, 90, 160));
        made.pixelSize = QSizeF(32, 18);
        made.displayName = QStringLiteral("Display 1");
        made.signature = FrameSignature{0x0123456789ABCDEFull};
        made.context = std::move(context);
        return made;
    }

    static PersistedAudioChunk chunk(double secondsAfterOrigin, const QString& transcript,
                                     CaptureContext context = {}) {
        PersistedAudioChunk made;
        made.id = QUuid::createUuid();
        made.capturedAt = at(secondsAfterOrigin);
        made.duration = 10;
        made.source = AudioSource::microphone;
        made.context = std::move(context);
        made.transcript = transcript;
        return made;
    }
};

class FrameStoreContract : public ::testing::TestWithParam<FrameStoreFactory>, protected FrameStoreRecords {
protected:
    void SetUp() override {
        m_underTest = GetParam().make();
        ASSERT_TRUE(m_underTest.store) << "the factory made no store";
    }
    void TearDown() override {
        if (m_underTest.store)
            m_underTest.store->shutdown();
    }

    MemoryFrameStoring& store() { return *m_underTest.store; }
    const FrameStoreUnderTest& underTest() const { return m_underTest; }

    // Persists the frame and returns its id.
    QUuid put(const MemoryFrame& made) { return store().persistFrame(made).id; }

private:
    FrameStoreUnderTest m_underTest;
};

} // namespace pastframe::testing

#define PASTFRAME_FRAME_STORE_CONTRACT(Name, ...)                                                                      \
    INSTANTIATE_TEST_SUITE_P(Name, FrameStoreContract,                                                                 \
                             ::testing::Values(::pastframe::testing::FrameStoreFactory{#Name, __VA_ARGS__}),           \
                             [](const auto& info) { return info.param.name; })
