#include "FakeOnboardingPermissions.h"

#include "app/onboarding/OnboardingFlow.h"
#include "engine/OstrelSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace pastframe;
using namespace pastframe::testing;
using Step = OnboardingStep;
using State = TranscriptionModelManager::DownloadState;

namespace {

// A flow over fake permissions and a fake model manager, with real settings and a login item in a
// temporary folder.
struct FlowFixture {
    TemporaryFolder folder;
    OstrelSettings settings{
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat)};
    FakeOnboardingPermissions permissions;
    std::optional<TranscriptionModelManager::ActiveDownload> activeDownload;
    std::set<TranscriptionModel> downloaded;
    std::vector<TranscriptionModel> startedDownloads;
    int warmUps = 0;
    std::unique_ptr<OnboardingFlow> flow;

    QString autostartEntry() const {
        return folder.filePath(QStringLiteral("autostart/com.tovermil.Pastframe.desktop"));
    }
    void build() {
        OnboardingModelAccess models{[this] { return activeDownload; },
                                     [this](TranscriptionModel m) { return downloaded.count(m) > 0; },
                                     [this](TranscriptionModel m) { startedDownloads.push_back(m); },
                                     {}};
        flow = std::make_unique<OnboardingFlow>(OnboardingFlow::Dependencies{
            settings, models, permissions,
            LoginItem({folder.filePath(QStringLiteral("autostart")), QCoreApplication::applicationFilePath()}),
            [this] { ++warmUps; }});
    }
    // A poll of the window's timer, with every answer it started delivered.
    void poll(OnboardingFlow::RefreshCause cause = OnboardingFlow::RefreshCause::poll) {
        flow->refreshPermissionStatuses(cause);
        permissions.deliverAll();
    }
    void press() {
        flow->performPrimaryAction();
        permissions.deliverAll();
    }
    // Walks to `target` with every earlier permission granted on the way.
    void walkTo(Step target) {
        for (Step step : kOnboardingSteps) {
            if (flow->step() == target)
                return;
            if (auto kind = permissionOfStep(step))
                permissions.granted[*kind] = true;
            press();
        }
    }
};

} // namespace

TEST(OnboardingFlow, GrantedPermissionsAdvanceOneStepPerCallAndStopAtNotifications) {
    using P = PermissionKind;
    struct Case {
        const char* name;
        std::set<P> granted;
        std::vector<Step> afterEachPoll;
        int warmUps;
    } cases[] = {
        // The polls on intro and privacy already know every status, so the first poll on screen
        // recording makes three calls: the direct one and one after each answer, one step each.
        {"all granted",
         {P::screenRecording, P::accessibility, P::microphone, P::notifications},
         {Step::notifications, Step::notifications},
         1},
        {"nothing granted", {}, {Step::screenRecording, Step::screenRecording}, 0},
        {"screen only", {P::screenRecording}, {Step::accessibility, Step::accessibility}, 0},
        {"screen and accessibility", {P::screenRecording, P::accessibility}, {Step::microphone, Step::microphone}, 1},
        {"all but screen",
         {P::accessibility, P::microphone, P::notifications},
         {Step::screenRecording, Step::screenRecording},
         0},
        {"screen and microphone", {P::screenRecording, P::microphone}, {Step::accessibility, Step::accessibility}, 0},
    };
    for (const Case& c : cases) {
        FlowFixture f;
        for (P kind : c.granted)
            f.permissions.granted[kind] = true;
        f.build();
        f.poll();
        EXPECT_EQ(f.flow->step(), Step::intro) << c.name << ": intro never advances by itself";
        f.press();
        f.poll();
        EXPECT_EQ(f.flow->step(), Step::privacy) << c.name;
        f.press();
        ASSERT_EQ(f.flow->step(), Step::screenRecording) << c.name;
        for (size_t i = 0; i < c.afterEachPoll.size(); ++i) {
            f.poll();
            EXPECT_EQ(f.flow->step(), c.afterEachPoll[i]) << c.name << ", poll " << i;
        }
        EXPECT_EQ(f.warmUps, c.warmUps) << c.name;
        EXPECT_FALSE(f.flow->isFinished()) << c.name;
    }
}

TEST(OnboardingFlow, ARefusedPermissionShowsInstructionsAndOpensSettingsInsteadOfAskingAgain) {
    struct Case {
        Step step;
        PermissionKind kind;
    } cases[] = {{Step::screenRecording, PermissionKind::screenRecording},
                 {Step::accessibility, PermissionKind::accessibility},
                 {Step::microphone, PermissionKind::microphone},
                 {Step::notifications, PermissionKind::notifications}};
    for (const Case& c : cases) {
        const std::string name = onboardingStepTitle(c.step).toStdString();
        FlowFixture f;
        f.build();
        f.walkTo(c.step);
        ASSERT_EQ(f.flow->step(), c.step) << name;
        EXPECT_FALSE(f.flow->showsInstructions()) << name;
        EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Request Access")) << name;

        f.press(); // refused
        EXPECT_EQ(f.permissions.requests[c.kind], 1) << name;
        EXPECT_TRUE(f.flow->didDeny(c.kind)) << name;
        EXPECT_TRUE(f.flow->showsInstructions()) << name;
        EXPECT_EQ(f.flow->step(), c.step) << name;
        EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Request Access")) << name;

        f.press(); // still refused: settings, not a second request
        f.press();
        EXPECT_EQ(f.permissions.requests[c.kind], 1) << name;
        EXPECT_EQ(f.permissions.openedSettings, std::vector<PermissionKind>(2, c.kind)) << name;
        EXPECT_TRUE(f.flow->showsInstructions()) << name;
        EXPECT_EQ(f.flow->step(), c.step) << name;

        // Fixed outside the program: the next press moves on and the instructions go.
        f.permissions.granted[c.kind] = true;
        f.press();
        EXPECT_EQ(f.flow->step(), Step(int(c.step) + 1)) << name;
        EXPECT_FALSE(f.flow->didDeny(c.kind)) << name;
        EXPECT_EQ(f.permissions.requests[c.kind], 1) << name;
    }
}

TEST(OnboardingFlow, ScreenRecordingRequestMarksTheProbeAllowedEvenWhenRefused) {
    FlowFixture f;
    f.build();
    f.walkTo(Step::screenRecording);
    EXPECT_FALSE(f.flow->didOpenScreenRecordingSettings());
    f.poll();
    EXPECT_EQ(f.permissions.probes.back(), ScreenRecordingProbe::never) << "no probe grab before the request";
    f.press();
    EXPECT_TRUE(f.flow->didOpenScreenRecordingSettings());
    f.poll();
    EXPECT_EQ(f.permissions.probes.back(), ScreenRecordingProbe::now) << "the user waits on this step";
    // Granted later: the next poll advances by itself.
    f.permissions.granted[PermissionKind::screenRecording] = true;
    f.poll();
    EXPECT_EQ(f.flow->step(), Step::accessibility);
    // Past the step a poll probes at most once per interval, unless the user comes back to the window.
    f.poll();
    EXPECT_EQ(f.permissions.probes.back(), ScreenRecordingProbe::whenDue);
    f.poll(OnboardingFlow::RefreshCause::activation);
    EXPECT_EQ(f.permissions.probes.back(), ScreenRecordingProbe::now);
}

TEST(OnboardingFlow, NotificationsGrantedOutsideTurnTheButtonToContinueWithoutAdvancing) {
    FlowFixture f;
    f.build();
    f.walkTo(Step::notifications);
    f.permissions.granted[PermissionKind::notifications] = true;
    f.poll();
    EXPECT_EQ(f.flow->step(), Step::notifications);
    EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Continue"));
    f.press();
    EXPECT_EQ(f.flow->step(), Step::model);
    EXPECT_EQ(f.permissions.requests[PermissionKind::notifications], 0);
}

TEST(OnboardingFlow, ALateGrantAdvancesOnlyWhileTheStepThatAskedIsCurrent) {
    // Microphone: the request's answer arrives after a poll has already advanced past the step.
    {
        FlowFixture f;
        f.build();
        f.walkTo(Step::microphone);
        f.permissions.granted[PermissionKind::microphone] = true;
        f.flow->performPrimaryAction(); // answer queued
        f.flow->refreshPermissionStatuses(OnboardingFlow::RefreshCause::poll);
        EXPECT_EQ(f.flow->step(), Step::notifications); // the poll's direct call advanced
        f.permissions.deliverAll();
        EXPECT_EQ(f.flow->step(), Step::notifications) << "the late answer must not skip notifications";
    }
    // Notifications: two presses before the first answer; both answers grant.
    {
        FlowFixture f;
        f.build();
        f.walkTo(Step::notifications);
        f.permissions.granted[PermissionKind::notifications] = true;
        f.flow->performPrimaryAction();
        f.flow->performPrimaryAction();
        f.permissions.deliverAll();
        EXPECT_EQ(f.flow->step(), Step::model) << "the second answer must not skip the model step";
        EXPECT_FALSE(f.flow->isFinished());
    }
    // Screen recording: a re-check after a refusal, answered after a poll moved on.
    {
        FlowFixture f;
        f.build();
        f.walkTo(Step::screenRecording);
        f.press();                      // refused
        f.flow->performPrimaryAction(); // re-check queued
        f.permissions.granted[PermissionKind::screenRecording] = true;
        f.flow->refreshPermissionStatuses(
            OnboardingFlow::RefreshCause::poll); // queues two poll answers behind the re-check
        f.permissions.deliverLast();             // notifications
        f.permissions.deliverLast();             // screen recording granted: advances to accessibility
        EXPECT_EQ(f.flow->step(), Step::accessibility);
        f.permissions.deliverAll(); // the late re-check
        EXPECT_EQ(f.flow->step(), Step::accessibility);
    }
}

TEST(OnboardingFlow, AnAnswerArrivingAfterTheFlowIsGoneIsDropped) {
    // A refusal that reaches the flow leaves its log line: with the flow alive it does, with the
    // flow gone the answer must run nothing of it.
    for (const bool flowGone : {false, true}) {
        FlowFixture f;
        f.build();
        f.walkTo(Step::microphone);
        f.flow->performPrimaryAction();
        ASSERT_EQ(f.permissions.pending.size(), 1u) << "the microphone answer waits";
        LogCapture log;
        if (flowGone)
            f.flow.reset();
        f.permissions.deliverAll();
        const bool reached = std::ranges::any_of(log.lines(), [](const LogCapture::Line& line) {
            return line.message.contains(QStringLiteral("Microphone permission denied"));
        });
        EXPECT_EQ(reached, !flowGone) << (flowGone ? "the answer reached the destroyed flow" : "control");
    }
}

TEST(OnboardingButtonTitle, ModelStepFollowsTheDownloadAndTheSelectedModel) {
    using Model = TranscriptionModel;
    struct Case {
        std::optional<State> download;
        bool downloaded;
        Model model;
        const char* title;
    } cases[] = {
        {std::nullopt, false, Model::englishBase, "Download 145 MB"},
        {std::nullopt, false, Model::multilingualBase, "Download 145 MB"},
        {std::nullopt, false, Model::multilingualSmall, "Download 480 MB"},
        {std::nullopt, false, Model::multilingualMedium, "Download 1.5 GB"},
        {std::nullopt, false, Model::multilingualLargeV3, "Download 3 GB"},
        {State::downloading(0), false, Model::englishBase, "Downloading… 0%"},
        {State::downloading(0.5), true, Model::englishBase, "Downloading… 50%"},
        {State::downloading(0.999), false, Model::englishBase, "Downloading… 99%"},
        {State::failed(QStringLiteral("offline")), false, Model::multilingualSmall, "Retry Download"},
        {State::failed(QStringLiteral("offline")), true, Model::englishBase, "Finish"},
        {std::nullopt, true, Model::multilingualMedium, "Finish"},
    };
    for (const Case& c : cases) {
        OnboardingButtonState state;
        state.step = Step::model;
        state.selectedModelDownloadState = c.download;
        state.isSelectedModelDownloaded = c.downloaded;
        state.selectedModel = c.model;
        state.isOnLastStep = true;
        EXPECT_EQ(OnboardingContent::primaryButtonTitle(state), QString::fromUtf8(c.title)) << c.title;
    }
}

TEST(OnboardingButtonTitle, OtherStepsReadGetStartedContinueOrRequestAccess) {
    struct Case {
        Step step;
        bool granted;
        const char* title;
    } cases[] = {
        {Step::intro, false, "Get Started"},
        {Step::privacy, false, "Continue"},
        {Step::screenRecording, false, "Request Access"},
        {Step::screenRecording, true, "Continue"},
        {Step::accessibility, false, "Request Access"},
        {Step::microphone, true, "Continue"},
        {Step::notifications, false, "Request Access"},
        {Step::notifications, true, "Continue"},
    };
    for (const Case& c : cases) {
        OnboardingButtonState state;
        state.step = c.step;
        state.isCurrentPermissionGranted = c.granted;
        EXPECT_EQ(OnboardingContent::primaryButtonTitle(state), QString::fromUtf8(c.title));
    }
}

TEST(OnboardingFlow, ModelStepIgnoresAnotherModelsDownloadAndFollowsTheSelection) {
    FlowFixture f;
    f.build();
    f.walkTo(Step::model);
    ASSERT_EQ(f.flow->step(), Step::model);
    EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Download 145 MB"));

    f.settings.setTranscriptionModel(TranscriptionModel::multilingualMedium);
    EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Download 1.5 GB"));

    f.activeDownload = {{TranscriptionModel::englishBase, State::downloading(0.3)}};
    EXPECT_FALSE(f.flow->isPrimaryButtonDisabled());
    f.press();
    EXPECT_EQ(f.startedDownloads, std::vector<TranscriptionModel>{TranscriptionModel::multilingualMedium});

    f.activeDownload = {{TranscriptionModel::multilingualMedium, State::downloading(0)}};
    EXPECT_TRUE(f.flow->isPrimaryButtonDisabled());
    EXPECT_EQ(f.flow->primaryButtonTitle(), QString::fromUtf8("Downloading… 0%"));
    f.press(); // disabled: nothing happens
    EXPECT_EQ(f.startedDownloads.size(), 1u);

    f.activeDownload = {{TranscriptionModel::multilingualMedium, State::failed(QStringLiteral("gone"))}};
    EXPECT_FALSE(f.flow->isPrimaryButtonDisabled());
    EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Retry Download"));
    EXPECT_TRUE(f.flow->downloadFailureText().contains(QStringLiteral("gone")));
    EXPECT_EQ(f.flow->secondaryAction(), OnboardingFlow::SecondaryAction::setUpLater);

    f.activeDownload.reset();
    f.downloaded.insert(TranscriptionModel::multilingualMedium);
    EXPECT_EQ(f.flow->primaryButtonTitle(), QStringLiteral("Finish"));
    EXPECT_FALSE(f.flow->isFinished()) << "a finished download never finishes by itself";
}

TEST(OnboardingFlow, FinishingCompletesOnboardingAndTurnsOpenAtLoginOnOnlyOnTheFirstRun) {
    FlowFixture f;
    f.downloaded.insert(TranscriptionModel::englishBase);
    f.build();
    QSignalSpy finished(f.flow.get(), &OnboardingFlow::finished);
    f.walkTo(Step::model);
    f.press();
    EXPECT_TRUE(f.flow->isFinished());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(f.settings.onboardingCompleted());
    EXPECT_TRUE(QFileInfo::exists(f.autostartEntry()));
    EXPECT_TRUE(f.flow->loginItemSettings().isOpenAtLoginEnabled());

    // A second run after completion only closes: the user's choice of no autostart stays.
    QFile::remove(f.autostartEntry());
    f.build();
    QSignalSpy again(f.flow.get(), &OnboardingFlow::finished);
    f.walkTo(Step::model);
    f.press();
    EXPECT_EQ(again.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(f.autostartEntry()));
}

// Onboarding can always be finished: every permission but the screen's can be skipped, and the
// model can be left for later, which completes onboarding without transcription.
TEST(OnboardingFlow, OptionalPermissionsCanBeSkippedAndTheModelLeftForLater) {
    using Action = OnboardingFlow::SecondaryAction;
    FlowFixture f;
    f.build();
    f.press();                                          // intro
    EXPECT_EQ(f.flow->secondaryAction(), Action::none); // privacy
    f.press();
    ASSERT_EQ(f.flow->step(), Step::screenRecording);
    EXPECT_EQ(f.flow->secondaryAction(), Action::none) << "recording needs the screen";
    f.permissions.granted[PermissionKind::screenRecording] = true;
    f.press();
    for (Step optional : {Step::accessibility, Step::microphone, Step::notifications}) {
        ASSERT_EQ(f.flow->step(), optional);
        EXPECT_EQ(f.flow->secondaryButtonTitle(), QStringLiteral("Skip"));
        f.flow->performSecondaryAction();
        f.permissions.deliverAll();
    }
    ASSERT_EQ(f.flow->step(), Step::model);
    EXPECT_EQ(f.flow->secondaryButtonTitle(), QStringLiteral("Set Up Later"));
    f.activeDownload = {{TranscriptionModel::englishBase, State::downloading(0.2)}};
    EXPECT_EQ(f.flow->secondaryAction(), Action::none) << "nothing to cancel through the fake";
    f.activeDownload = {{TranscriptionModel::englishBase, State::failed(QStringLiteral("offline"))}};
    QSignalSpy finished(f.flow.get(), &OnboardingFlow::finished);
    f.flow->performSecondaryAction();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(f.settings.onboardingCompleted());
    EXPECT_FALSE(f.settings.recordAudioEnabled());
    EXPECT_TRUE(f.startedDownloads.empty());
}
