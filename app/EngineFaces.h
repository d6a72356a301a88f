#pragma once

#include "settings/ShortcutRecorderView.h"

#include <QObject>
#include <memory>

namespace pastframe {

class OnboardingWindow;
class OstrelModelBox;
class OstrelSettingsEngine;
class OstrelShellEngine;
class OstrelTimelineSource;
class SettingsView;
class ShellEngine;
struct TimelineCaches;
class TimelineLabelWidths;
class TimelineShortcutState;
class TimelineView;

// The one engine of the process and the face each window has of it, all kept for the run: the
// tray and menu reach it through ShellEngine, the timeline through TimelineSource, the settings
// window through SettingsEngine, the set-up window through its flow's dependencies. The
// timeline's caches live here too, filled while the timeline is closed.
class EngineFaces final : public QObject {
    Q_OBJECT

public:
    EngineFaces();
    ~EngineFaces() override;

    ShellEngine& shell();
    // The first-run window over the engine's settings, permissions and speech models.
    std::unique_ptr<OnboardingWindow> makeOnboardingWindow();
    // The settings window; `applyShortcut` registers a new global hot key, `shortcutState` says
    // whether the one stored works (none without an X display).
    std::unique_ptr<SettingsView> makeSettingsWindow(ShortcutRecorderView::Applier applyShortcut,
                                                     const TimelineShortcutState* shortcutState);
    // The timeline window over the engine's frames, audio chunks and searches.
    std::unique_ptr<TimelineView> makeTimelineWindow();

private:
    // First in, last out: every face below refers to it.
    std::unique_ptr<OstrelModelBox> m_engine;
    std::unique_ptr<OstrelShellEngine> m_shell;
    std::unique_ptr<OstrelTimelineSource> m_timelineSource;
    std::unique_ptr<OstrelSettingsEngine> m_settingsEngine;
    // The timeline's caches, kept for the run so that a reopened timeline finds them filled.
    std::unique_ptr<TimelineCaches> m_timelineCaches;
    // Widths of the transcripts' words, learnt while the timeline is closed so that its first
    // opening lays out a day of transcript bars without measuring.
    std::shared_ptr<TimelineLabelWidths> m_transcriptWidths;
};

} // namespace pastframe
