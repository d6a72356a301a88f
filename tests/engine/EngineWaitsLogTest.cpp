// What the engine waits for in the ordinary course (the user's answer, a history that still opens
// at a start, a keyring the user has not unlocked yet) is logged as news: a log's errors are only
// what went wrong.
#include "tests/engine/EngineHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WorkerHold.h"

using namespace pastframe;
using namespace pastframe::testing;

namespace {

TEST(EngineWaitsLog, AnOrdinaryWaitIsLoggedAsInformationAndNothingAsAnError) {
    struct Case {
        const char* name;
        std::function<void(EngineHarness&)> arrange;
        // Runs with the engine built; returns once what is waited for was logged.
        std::function<void(EngineHarness&)> act;
        QStringList said; // the lines' beginnings
    };
    const auto openingHeld = [](std::shared_ptr<WorkerHold> gate) {
        return
            [gate](EngineHarness& h) { h.duringOpening = [gate](std::shared_ptr<StoreOpening>) { gate->arrive(); }; };
    };
    auto usageGate = std::make_shared<WorkerHold>();
    auto searchGate = std::make_shared<WorkerHold>();
    const Case cases[] = {
        {"the excluded applications wait to be confirmed, for two minutes",
         [](EngineHarness& h) {
             // An earlier version's file beside a history, which does not say what is excluded.
             const QString path = h.folder.filePath("earlier.json");
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(R"({"onboardingCompleted": true, "recordScreenEnabled": true, "retentionPeriod": "forever"})");
             file.close();
             h.settingsToGive = OstrelSettings::fromFile(path, EarlierHistory::kept);
             h.settings = h.settingsToGive.get();
             ASSERT_TRUE(h.settings->areExcludedApplicationsUnconfirmed());
         },
         [](EngineHarness& h) {
             for (int poll = 0; poll < 60; ++poll) {
                 h.engine->resumeCaptureIfReady();
                 h.advance(2.0);
             }
         },
         {QStringLiteral("Screen capture start blocked until the excluded applications are confirmed"),
          QStringLiteral("Screen capture start blocked until the excluded applications are confirmed (29 more")}},
        {"the storage usage asked for while the history opens",
         openingHeld(usageGate),
         [usageGate](EngineHarness& h) {
             bool answered = false;
             h.engine->refreshStorageUsageReporting([&](const std::optional<QString>&) { answered = true; });
             ASSERT_TRUE(pumpUntil([&] { return answered; }));
             usageGate->release();
             h.settle();
         },
         {QStringLiteral("Storage usage is not read until the local history is open")}},
        {"a search while the history opens",
         openingHeld(searchGate),
         [searchGate](EngineHarness& h) {
             bool answered = false;
             h.engine->searchFrames(QStringLiteral("invoice"), 10,
                                    [&](QList<QUuid>, std::optional<QString>) { answered = true; });
             ASSERT_TRUE(pumpUntil([&] { return answered; }));
             searchGate->release();
             h.settle();
         },
         {QStringLiteral("Frame search waits for the local history to open")}},
        {"a locked keyring, tried again",
         [](EngineHarness& h) {
             h.settings->setRecordScreenEnabled(true);
             h.storeOpenFailure = QStringLiteral("The keyring is locked");
             h.storeOpenFailureCause = StoreFailureCause::keyringLocked;
         },
         [](EngineHarness& h) {
             h.settle();
             h.engine->resumeCaptureIfReady();
             h.advance(StoreAvailability::kRetryInterval.count() / 1000.0);
         },
         {QStringLiteral("The local history opens once the keyring is unlocked"),
          QStringLiteral("Screen capture start blocked by storage initialization failure"),
          QStringLiteral("Local history is still unavailable: The keyring is locked")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        c.arrange(h);
        if (HasFatalFailure())
            return;
        LogCapture log;
        h.build(false);
        c.act(h);
        QStringList faults;
        QStringList said;
        for (const LogCapture::Line& line : log.lines()) {
            if (line.type == QtWarningMsg || line.type == QtCriticalMsg)
                faults << line.message;
            if (line.type == QtInfoMsg)
                said << line.message;
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        for (const QString& start : c.said)
            EXPECT_TRUE(
                std::any_of(said.cbegin(), said.cend(), [&](const QString& line) { return line.startsWith(start); }))
                << start.toStdString() << " in\n"
                << said.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
