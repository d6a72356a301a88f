#pragma once

#include "engine/HistoryKeyAtQuit.h"
#include "engine/OstrelRetentionPeriod.h"
#include "engine/SetAsideHistory.h"
#include "engine/StoreFailure.h"
#include "engine/StoreOpening.h"
#include "engine/UserNotifying.h"

#include <QStringList>
#include <optional>

namespace pastframe::StoreNotices {

// Notices about the history's storage replace one another: the desktop shows the latest only.
inline const QString kIdentifier = QStringLiteral("storage.unavailable");
inline const QString kRecordingLostIdentifier = QStringLiteral("storage.recording-lost");
inline const QString kSetAsideIdentifier = QStringLiteral("storage.set-aside");
inline const QString kKeyItemIdentifier = QStringLiteral("storage.key-item");

// The history cannot be used: what happened in plain words and what the user can do.
UserNotice unavailable(StoreFailureCause cause, const QString& description);
// The history is there again after a passing failure.
UserNotice availableAgain(bool recording);
// Part of the recording was lost; `total` counts every loss since the program started.
UserNotice recordingLost(const QStringList& losses, qint64 total);
// The opening set the earlier history aside and started an empty one: why, where it is, how large,
// what the user can do, and when it goes.
UserNotice historySetAside(const SetAsideHistory& history, OstrelRetentionPeriod retention);
// The opening finishes Delete All Data, which the user had confirmed before the program ended. It
// takes the place of an earlier run's notice that the deletion was not finished, and the notice
// that it is done takes its place in turn.
UserNotice deletionFinished();
// Delete All Data could not be finished yet: what is left (the history itself, when it is kept,
// else only its new keys), why, and what the user can do.
UserNotice deletionHeldUp(StoreFailureCause cause, const QString& description, bool historyKept);
// What held Delete All Data up has gone, and the deletion is done.
UserNotice deletionDone(bool recording);
// Why nothing recorded is stored now, in one line for the tray: the history cannot take writes, or
// Delete All Data, which every write waits for, is held up.
enum class NothingStored { storeFails, deletionHeldUp };
QString whyNothingIsStored(const StoreFailure& failure, NothingStored held);
// A key of the history went missing from the keyring while the program held it: written back, or
// refused by the keyring for now.
UserNotice keyItemWrittenBack();
UserNotice keyItemNotWrittenBack();
// A key of the history is held nowhere but in the running program: its keyring was deleted, and a
// new one is asked for, or the user turned the new one down.
UserNotice keyItemInNoKeyring();
UserNotice keyItemKeyringRefused();
// Delete All Data deleted the history whose key was held nowhere but in the running program: nothing
// is lost with that key, in the place of the notices above that stay until the key is back.
UserNotice keyItemOfDeletedHistory();
// The program ends: what became of the history with its key (a key held nowhere but in the program
// is gone with it), in the place of the notice that stayed on screen while it ran. None while the
// key is in a keyring.
std::optional<UserNotice> keyAtQuit(HistoryKeyAtQuit atQuit);
// The start after a run that ended while the key was held nowhere but in it (killed, so that it could
// not say keyAtQuit itself): what became of the key, in the place of that run's notice.
UserNotice lastRunKey(StoreOpening::LastRunKeyNews news);

} // namespace pastframe::StoreNotices
