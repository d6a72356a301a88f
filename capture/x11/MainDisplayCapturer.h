#pragma once

#include "capture/BrowserProcesses.h"
#include "capture/KnownPrivateWindows.h"
#include "engine/ScreenCapturing.h"
#include "engine/base/Clock.h"

#include <QRect>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pastframe {

namespace x11 {
class ServedWindowMemory;
}

// The program's own windows, which every capture paints over whatever it is asked to leave in: the
// Settings window, the tray menu and its tooltips, a password prompt. Recognised by their class, by
// the process they name, and by the process of the X connection that made them (Qt's menus and
// tooltips may name no process); what belongs to one of them goes with it, as with an excluded
// application.
struct OwnWindows {
    QString className;
    std::optional<uint32_t> processID;

    // This program's: its bundle identifier and this process.
    static OwnWindows thisProgram();
};

// Screenshots of the main display over X11: the RandR primary output (else the first connected
// one), grabbed through one MIT-SHM segment reused across calls. X11 cannot leave windows out of a
// grab, so the visible parts of the program's own windows, of excluded applications' windows (and
// of private browser windows when asked) are painted black before the image leaves this class. The
// window list is read before and after the grab, and both are blacked out, so a window that appears
// meanwhile is still covered. So is every area that still shows such a window's pixels after it
// moved away or went behind another window that has not repainted yet (see StalePixels). A window
// goes with the application it belongs to (the windows up its transient-for chain, its client
// leader, its process) whatever its own class; a window without a class of its own with every possible owner
// when the owner cannot be told. A window with a class of its own embedded in another application's
// is judged by its class. Where the walk through the windows embedded in others stopped short (see
// listStackedWindows), what it did not look into is black too whenever anything is left out.
//
// A browser window (by its class, or by the program its process runs) is private when its title says
// so, when every window of its browser is (see BrowserProcessRules), or when `privateWindows` (the
// window-context tracker's answers) knows it to be, and also while its private state is not known:
// a private window behind another application rarely says so in its title. A browser's window that
// carries no marker of its own goes with the window it is transient for, or with every window of its
// browser (see BrowserWindowOwnership). Another program's window that serves a browser window (the
// desktop portal's file chooser and print dialog, transient for the window that asked for them, or
// for a window that serves it, however many lie between) goes with that browser window. A window
// once seen serving others keeps them for as long as it exists (see ServedWindowMemory): it goes
// with an excluded application it served after that application's window is gone, and counts as
// private once a browser window it served is gone, whatever became of that window's program. One
// whose chain ends at a window that went before it was seen serving it, or at a window of the
// desktop portal's backend (see ServedWindowMemory::servesUnknownWindow), is left out whenever
// private windows or any application are: it may serve either.
// Without answers every browser window counts as private when private windows are to be left out.
// The first screenshot that leaves them out waits (up to kFirstInspectionsLimit) for the browser
// windows that show to be inspected: at a start nothing is known of them yet.
class MainDisplayCapturer final : public ScreenCapturing {
public:
    // Without `processes`, the processes of this machine (/proc) are asked which browser they run.
    // `servedWindows` is the window-context tracker's (see WindowContextTracker::servedWindows);
    // without it the capturer remembers only what its own screenshots saw.
    explicit MainDisplayCapturer(const Clock& clock = SystemClock::shared(),
                                 std::shared_ptr<KnownPrivateWindows> privateWindows = nullptr,
                                 OwnWindows own = OwnWindows::thisProgram(),
                                 std::unique_ptr<BrowserProcesses> processes = nullptr,
                                 std::shared_ptr<x11::ServedWindowMemory> servedWindows = nullptr);
    ~MainDisplayCapturer() override;

    // How long the first screenshot that leaves private browser windows out waits at most for the
    // browser windows that show to be inspected. An inspection takes a few hundred milliseconds; a
    // browser that hangs must not hold the recording.
    static constexpr std::chrono::milliseconds kFirstInspectionsLimit{3000};

    CaptureSnapshot capture(const ScreenCaptureOptions& options, const CaptureContext& context) override;

    // The output the next capture would take, in root coordinates, and its RandR output id.
    struct Display {
        uint32_t displayID = 0;
        QRect rect;
    };
    Display mainDisplay();

    // Runs between the first window listing and the first grab of each capture: lets a test make a
    // window appear exactly where a race would put it.
    void setBeforeGrabHookForTesting(std::function<void()> hook) { m_beforeGrab = std::move(hook); }

private:
    struct State;
    std::mutex m_mutex;
    const Clock& m_clock;
    std::unique_ptr<State> m_state;
    std::shared_ptr<KnownPrivateWindows> m_privateWindows;
    const OwnWindows m_own;
    std::unique_ptr<BrowserProcesses> m_processes;
    std::shared_ptr<x11::ServedWindowMemory> m_servedWindows;
    std::function<void()> m_beforeGrab;
};

} // namespace pastframe
