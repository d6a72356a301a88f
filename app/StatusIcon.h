#pragma once

#include "app/AwaitedAnswer.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace pastframe::StatusIcon {

// The tray panel behind the icon. A tray icon on Linux is drawn by the program, not tinted by the
// panel, so it is drawn for the panel's tone: light on dark, dark on light.
enum class PanelTone { dark, light };

// Which captures record, as the icon shows them: a capture that runs while nothing can be stored
// records nothing.
struct Recording {
    bool screen = false;
    bool audio = false;
};

// The freedesktop icon theme's sizes for status icons.
inline constexpr std::array<int, 6> kSizes{16, 22, 24, 32, 48, 64};

// A square icon of `size` pixels: an upper dot for screen capture and a lower one for audio, a red
// dot while that capture runs and an empty ring while it does not, and the program's symbol
// (horizontal measurement lines) to their right, in the panel's foreground colour.
QImage draw(Recording recording, PanelTone tone, int size);
// Every size above, for QSystemTrayIcon.
QIcon icon(Recording recording, PanelTone tone);
QColor foregroundColor(PanelTone tone);
inline const QColor kRecordingColor{0xe5, 0x32, 0x2d};

// The panel's tone, from what is known, best first: the foreground colour the tray host announces,
// the colour seen behind the icon, else dark (most desktop panels are).
PanelTone choosePanelTone(std::optional<QColor> trayForeground, std::optional<QColor> behindIcon);

// "Pastframe, screen recording active, audio recording inactive".
QString accessibilityLabel(Recording recording);

// Where the history's key is kept: in a keyring, or nowhere but in the running program, which loses
// the history when it ends.
enum class HistoryKey { inKeyring, onlyInMemory };

// What waits for the user: why nothing recorded can be stored now, the answers the engine waits
// for, and Record Screen when it went with a lost settings file and is off since.
struct Waiting {
    std::optional<QString> nothingStored;
    QList<AwaitedAnswer> answers;
    bool recordScreenLost = false;
};
inline const QString kSwitchRecordScreenOn =
    QStringLiteral("Screen recording stays off until you switch on Record Screen in the menu");

// The tray icon's tooltip: that the history's key is in no keyring, while it is; the label above; a
// line for each thing that waits for the user, why nothing is stored first; then the shortcut that
// opens the timeline (as the user sees it), or where to choose one when none is active.
QString toolTip(Recording recording, HistoryKey key, const Waiting& waiting,
                const std::optional<QString>& timelineShortcut);

// The program's own icon, for its windows and dialogs: the symbol on a dark rounded square.
QIcon applicationIcon();

} // namespace pastframe::StatusIcon
