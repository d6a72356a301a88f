#include "engine/StoreNotices.h"

#include "engine/base/AppInfo.h"

#include <QDir>
#include <QLocale>

namespace pastframe::StoreNotices {

namespace {

QString historyFolder() {
    return QStringLiteral("~/.local/share/") + AppInfo::bundleIdentifier();
}

// No owner or permission lets a program write there: the file system itself refuses. Linux mounts
// a disk read-only by itself after an error on it, hence the check before it is written again.
QString readOnlyRemedy() {
    return QStringLiteral("Mount it writable again (if the system made it read-only after a disk error, check the "
                          "disk first).");
}

QString resumes() {
    return QStringLiteral(" Recording resumes by itself; %1 tries again every 30 seconds.").arg(AppInfo::displayName());
}

} // namespace

UserNotice unavailable(StoreFailureCause cause, const QString& description) {
    const QString app = AppInfo::displayName();
    const QString notRecording = app + QStringLiteral(" is not recording");
    switch (cause) {
    case StoreFailureCause::keyringLocked:
        return {kIdentifier, notRecording,
                QStringLiteral("Your keyring is locked, so the key of your history cannot be read. Unlock the "
                               "keyring (for example in Passwords and Keys).") +
                    resumes()};
    case StoreFailureCause::keyringUnavailable:
        return {kIdentifier, notRecording,
                QStringLiteral("No keyring service answers, so the key of your history cannot be read. Make sure "
                               "a keyring such as GNOME Keyring runs in your session.") +
                    resumes()};
    case StoreFailureCause::noKeyring:
        return {kIdentifier, notRecording,
                QStringLiteral("There is no keyring to keep the key of your history in: your default keyring was "
                               "deleted, or none was made yet. Choose a password for a new one when your keyring "
                               "asks for it (or make one in Passwords and Keys).") +
                    resumes()};
    case StoreFailureCause::diskFull:
        return {kIdentifier, notRecording,
                QStringLiteral("The disk that holds your history is full. Free some space on it.") + resumes()};
    case StoreFailureCause::folderNotWritable:
        return {kIdentifier, notRecording,
                app + QStringLiteral(" may not write to its history folder (") + historyFolder() +
                    QStringLiteral("). Check the folder's owner and permissions.") + resumes()};
    case StoreFailureCause::readOnlyFileSystem:
        return {kIdentifier, notRecording,
                QStringLiteral("Your history folder (") + historyFolder() +
                    QStringLiteral(") is on a file system mounted read-only. ") + readOnlyRemedy() + resumes()};
    case StoreFailureCause::storageIO:
        return {kIdentifier, notRecording,
                QStringLiteral("The files of your history could not be read or written: ") + description +
                    QStringLiteral(" Check the disk.") + resumes()};
    case StoreFailureCause::storeBusy:
        return {kIdentifier, notRecording,
                QStringLiteral("Another program is using your history, perhaps a second copy of ") + app +
                    QStringLiteral(". Close it.") + resumes()};
    case StoreFailureCause::damaged:
        return {kIdentifier, QStringLiteral("Your ") + app + QStringLiteral(" history is damaged"),
                description +
                    QStringLiteral(" Recording stays off so that nothing more is written into it; what "
                                   "can still be read stays visible. To start a new history, quit ") +
                    app + QStringLiteral(" and move the folder ~/.local/share/") + AppInfo::bundleIdentifier() +
                    QStringLiteral("/Memory elsewhere.")};
    case StoreFailureCause::other:
        break;
    }
    return {kIdentifier, notRecording,
            QStringLiteral("Your history could not be opened: ") + description +
                QStringLiteral(" Recording stays off until ") + app + QStringLiteral(" is started again.")};
}

UserNotice availableAgain(bool recording) {
    return {kIdentifier,
            recording
                ? AppInfo::displayName() + QStringLiteral(" is recording again")
                : QStringLiteral("Your ") + AppInfo::displayName() + QStringLiteral(" history is available again"),
            QStringLiteral("Your history can be read and written again.")};
}

UserNotice recordingLost(const QStringList& losses, qint64 total) {
    QString body = losses.join(QLatin1Char('\n'));
    if (total > losses.size())
        body += QStringLiteral("\n%1 parts of the recording were lost since %2 started.")
                    .arg(total)
                    .arg(AppInfo::displayName());
    return {kRecordingLostIdentifier, AppInfo::displayName() + QStringLiteral(" lost part of a recording"), body};
}

namespace {

QString periodInWords(OstrelRetentionPeriod period) {
    switch (period) {
    case OstrelRetentionPeriod::oneWeek:
        return QStringLiteral("one week");
    case OstrelRetentionPeriod::oneMonth:
        return QStringLiteral("one month");
    case OstrelRetentionPeriod::threeMonths:
        return QStringLiteral("three months");
    case OstrelRetentionPeriod::sixMonths:
        return QStringLiteral("six months");
    case OstrelRetentionPeriod::oneYear:
        return QStringLiteral("one year");
    case OstrelRetentionPeriod::forever:
        break;
    }
    return QString();
}

QString homeRelative(const QString& path) {
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
}

} // namespace

UserNotice historySetAside(const SetAsideHistory& history, OstrelRetentionPeriod retention) {
    const QString app = AppInfo::displayName();
    QString why;
    QString whatToDo;
    switch (history.reason) {
    case SetAsideHistory::Reason::keyRejected:
        why = QStringLiteral("The key in your keyring does not open your history: the keyring was reset or "
                             "replaced, or the history comes from another account.");
        whatToDo = QStringLiteral(" If you get back the keyring that held its key, quit ") + app +
                   QStringLiteral(" and put that folder back in place of Memory to see it again.");
        break;
    case SetAsideHistory::Reason::keyNotInKeyring:
        why = app +
              QStringLiteral(" last ended while the key of your history was in no keyring: the keyring that "
                             "held it had been deleted, and no keyring took the key back before ") +
              app + QStringLiteral(" ended. Without that key your history cannot be opened.");
        whatToDo = QStringLiteral(" If you get back the deleted keyring (from a backup of ~/.local/share/keyrings), "
                                  "quit ") +
                   app + QStringLiteral(" and put that folder back in place of Memory to see it again.");
        break;
    case SetAsideHistory::Reason::otherLayout:
    case SetAsideHistory::Reason::unknown:
        why = QStringLiteral("Your history was made by a version of ") + app +
              QStringLiteral(" that stores it differently, and this version cannot read it.");
        whatToDo = QStringLiteral(" A version that can read it may still open it from there.");
        break;
    }
    const QString period = periodInWords(retention);
    const QString until =
        period.isEmpty()
            ? QStringLiteral(" It stays until you remove it with Delete All Data in Settings, Storage.")
            : QStringLiteral(" It is deleted once it is older than your retention period (%1), or with Delete All "
                             "Data in Settings, Storage.")
                  .arg(period);
    return {kSetAsideIdentifier, QStringLiteral("Your earlier ") + app + QStringLiteral(" history was set aside"),
            why +
                QStringLiteral(" %1 started a new, empty history; the earlier one (%2) is kept in %3.")
                    .arg(app, QLocale::system().formattedDataSize(history.bytes, 1, QLocale::DataSizeSIFormat),
                         homeRelative(history.path)) +
                whatToDo + until};
}

UserNotice deletionFinished() {
    const QString app = AppInfo::displayName();
    // Told as the history opens: the pictures left may take minutes to go, and nothing is recorded
    // until they have.
    return {kIdentifier, QStringLiteral("Finishing Delete All Data"),
            app + QStringLiteral(" ended before it had deleted all of your data. It is deleting the rest now and "
                                 "records nothing until it is done: your history starts anew.")};
}

namespace {

// Why the store could not go on, and what the user can do about it, as a sentence each.
struct CauseInWords {
    QString why;
    QString remedy;
};

CauseInWords inWords(StoreFailureCause cause, const QString& description) {
    const QString app = AppInfo::displayName();
    switch (cause) {
    case StoreFailureCause::keyringLocked:
        return {QStringLiteral("your keyring is locked."),
                QStringLiteral("Unlock it (for example in Passwords and Keys).")};
    case StoreFailureCause::keyringUnavailable:
        return {QStringLiteral("no keyring service answers."),
                QStringLiteral("Make sure a keyring such as GNOME Keyring runs in your session.")};
    case StoreFailureCause::noKeyring:
        return {QStringLiteral("there is no keyring to keep the keys of your history in."),
                QStringLiteral("Choose a password for a new one when your keyring asks for it (or make one in "
                               "Passwords and Keys).")};
    case StoreFailureCause::diskFull:
        return {QStringLiteral("the disk that holds your history is full."), QStringLiteral("Free some space on it.")};
    case StoreFailureCause::folderNotWritable:
        return {app + QStringLiteral(" may not write to its history folder (") + historyFolder() + QStringLiteral(")."),
                QStringLiteral("Check the folder's owner and permissions.")};
    case StoreFailureCause::readOnlyFileSystem:
        return {QStringLiteral("the history folder (") + historyFolder() +
                    QStringLiteral(") is on a file system mounted read-only."),
                readOnlyRemedy()};
    case StoreFailureCause::storageIO:
        return {QStringLiteral("the files of your history could not be read or written: ") + description,
                QStringLiteral("Check the disk.")};
    case StoreFailureCause::storeBusy:
        return {QStringLiteral("another program is using your history."), QStringLiteral("Close it.")};
    case StoreFailureCause::damaged:
    case StoreFailureCause::other:
        break;
    }
    return {description, QString()};
}

} // namespace

UserNotice deletionHeldUp(StoreFailureCause cause, const QString& description, bool historyKept) {
    const QString app = AppInfo::displayName();
    const CauseInWords words = inWords(cause, description);
    const QString remedy = words.remedy.isEmpty() ? QString() : QLatin1Char(' ') + words.remedy;
    const QString retries = QStringLiteral(" %1 tries again every 30 seconds").arg(app);
    const QString body =
        historyKept ? QStringLiteral("Your history could not be deleted yet: ") + words.why + remedy + retries +
                          QStringLiteral(" and records nothing until it is deleted.")
                    : QStringLiteral("Your history is deleted, but %1 records nothing until the new one has its "
                                     "keys: ")
                              .arg(app) +
                          words.why + remedy + retries + QLatin1Char('.');
    return {kIdentifier, QStringLiteral("Delete All Data is not finished"), body};
}

QString whyNothingIsStored(const StoreFailure& failure, NothingStored held) {
    // The notice of the trouble says what to do; a line of the tray that said it too would be too
    // long to read at a glance.
    return (held == NothingStored::deletionHeldUp ? QStringLiteral("Nothing is recorded until Delete All Data is "
                                                                   "finished: ")
                                                  : QStringLiteral("Nothing is recorded: ")) +
           inWords(failure.cause, failure.description).why;
}

UserNotice deletionDone(bool recording) {
    return {kIdentifier, QStringLiteral("Delete All Data is finished"),
            recording
                ? QStringLiteral("Your history is deleted, and %1 is recording again.").arg(AppInfo::displayName())
                : QStringLiteral("Your history is deleted.")};
}

namespace {

// Until the key is back, the history is lost if the program ends: the notice must not leave the
// screen before the one that says the key is back replaces it.
constexpr UserNotice::Stay kUntilTheKeyIsBack = UserNotice::Stay::untilReplaced;

} // namespace

UserNotice keyItemWrittenBack() {
    const QString app = AppInfo::displayName();
    return {kKeyItemIdentifier, app + QStringLiteral("'s key is back in your keyring"),
            QStringLiteral("A key of your history was removed from your keyring or replaced while ") + app +
                QStringLiteral(" ran. ") + app +
                QStringLiteral(" held it all the while and stored it there again: your history still opens at "
                               "the next start, and nothing recorded was lost.")};
}

UserNotice keyItemNotWrittenBack() {
    const QString app = AppInfo::displayName();
    return {kKeyItemIdentifier, app + QStringLiteral(" could not put its key back in your keyring"),
            QStringLiteral("A key of your history was removed from your keyring or replaced, and the keyring does "
                           "not take it back now. Unlock your keyring (for example in Passwords and Keys) and keep ") +
                app +
                QStringLiteral(" running: it tries again while it records and when it quits. Without that key your "
                               "history cannot be opened at the next start."),
            kUntilTheKeyIsBack};
}

namespace {

QString heldOnlyHere() {
    const QString app = AppInfo::displayName();
    return app + QStringLiteral(" still holds the key and goes on recording, but once ") + app +
           QStringLiteral(" ends your history will not open again unless its key is back in a keyring. Keep ") + app +
           QStringLiteral(" running until it says the key is back.");
}

} // namespace

UserNotice keyItemInNoKeyring() {
    const QString app = AppInfo::displayName();
    return {kKeyItemIdentifier, app + QStringLiteral("'s key is in no keyring"),
            QStringLiteral("The keyring that held the key of your history was deleted. ") + heldOnlyHere() +
                QStringLiteral(" Your keyring asks you for the password of a new keyring: choose one there, and ") +
                app + QStringLiteral(" puts its key in it at once."),
            kUntilTheKeyIsBack};
}

UserNotice keyItemKeyringRefused() {
    const QString app = AppInfo::displayName();
    const qint64 minutes = StoreOpening::kKeyringAskedAgainAfter.count();
    return {kKeyItemIdentifier, app + QStringLiteral("'s key is in no keyring"),
            QStringLiteral("No new keyring was made for the key of your history. ") + heldOnlyHere() +
                QStringLiteral(" Your keyring asks again in %1 minutes; as soon as you make a keyring (also in "
                               "Passwords and Keys), ")
                    .arg(minutes) +
                app + QStringLiteral(" puts its key in it."),
            kUntilTheKeyIsBack};
}

UserNotice keyItemOfDeletedHistory() {
    const QString app = AppInfo::displayName();
    return {kKeyItemIdentifier, app + QStringLiteral("'s earlier key is no longer needed"),
            QStringLiteral("The key that was in no keyring opened the history you deleted with Delete All Data, so "
                           "nothing is lost with it, whenever ") +
                app + QStringLiteral(" ends.")};
}

std::optional<UserNotice> keyAtQuit(HistoryKeyAtQuit atQuit) {
    const QString app = AppInfo::displayName();
    // An ordinary notice in the place of the one that stayed: the program it spoke of has ended.
    const auto lost = [&](const QString& what) {
        return UserNotice{kKeyItemIdentifier, app + QStringLiteral(" ended without its key in a keyring"),
                          app + QStringLiteral(" quit while the key of your history was in no keyring, so ") + what +
                              QStringLiteral(" cannot be opened again. Once there is a keyring, ") + app +
                              QStringLiteral(" starts a new history and keeps the earlier one aside, in case the "
                                             "deleted keyring comes back from a backup.")};
    };
    switch (atQuit) {
    case HistoryKeyAtQuit::kept:
        return std::nullopt;
    case HistoryKeyAtQuit::historyLost:
        return lost(QStringLiteral("the history recorded until now"));
    case HistoryKeyAtQuit::recordedSinceDeletionLost:
        return lost(QStringLiteral("what it recorded since you deleted all data"));
    case HistoryKeyAtQuit::deletionFinishesAtNextStart:
        return UserNotice{
            kKeyItemIdentifier, app + QStringLiteral(" ended before Delete All Data was finished"),
            QStringLiteral("Your history is deleted as you asked, so nothing is lost with the key that was in no "
                           "keyring. ") +
                app +
                QStringLiteral(" finishes the deletion at its next start, once a keyring takes the new history's "
                               "keys, and records nothing until then.")};
    }
    return std::nullopt;
}

UserNotice lastRunKey(StoreOpening::LastRunKeyNews news) {
    const QString app = AppInfo::displayName();
    const QString lastEnded = app + QStringLiteral(" last ended while the key of your history was in no keyring");
    if (news == StoreOpening::LastRunKeyNews::deletedAnyway)
        return {kKeyItemIdentifier, app + QStringLiteral("'s earlier key is no longer needed"),
                lastEnded + QStringLiteral(", after you had asked it to delete all of your data. That deletion "
                                           "goes on with new keys, so nothing is lost with the earlier key.")};
    if (news == StoreOpening::LastRunKeyNews::back)
        return {kKeyItemIdentifier, app + QStringLiteral("'s key is back in your keyring"),
                lastEnded + QStringLiteral(". Your keyring holds that key again, so your history opens with "
                                           "everything recorded until then.")};
    // The ones the earlier run left on screen stayed until replaced; this one need not: the user can
    // do nothing about it now but bring the deleted keyring back.
    const QString lost =
        lastEnded + QStringLiteral(", so the history recorded until then opens only if the deleted keyring "
                                   "comes back (from a backup of ~/.local/share/keyrings). ");
    const QString newHistory = news == StoreOpening::LastRunKeyNews::lostAndSetAside
                                   ? app + QStringLiteral(" started a new history and keeps the earlier one aside.")
                                   : QStringLiteral("As soon as there is a keyring to keep a new key in, ") + app +
                                         QStringLiteral(" starts a new history and keeps the earlier one aside.");
    return {kKeyItemIdentifier, app + QStringLiteral(" ended without its key in a keyring"), lost + newHistory};
}

} // namespace pastframe::StoreNotices
