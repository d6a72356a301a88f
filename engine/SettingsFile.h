#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pastframe {

// Whether a history of earlier runs is kept on this computer. With one, a settings file that is
// gone, empty or holds a value of the wrong type is a loss to make good, not a new install.
enum class EarlierHistory { none, kept };

// What the start found wrong with the settings file, for telling the user.
struct SettingsFileDamage {
    enum class Kind {
        // Not valid JSON, but settings can be read from it: a hand edit's slip.
        mistake,
        // Valid JSON with a setting of the wrong type.
        wrongType,
        // Valid JSON without a setting the program always writes.
        missingSettings,
        // Valid JSON without the mark of a file that holds every setting, beside a history, that
        // does not say how long to keep history or which applications are excluded: a file of an
        // earlier version, which held only what was changed, or one that lost them. Its other
        // settings are at their defaults, as earlier versions read them.
        unsaid,
        // The file as a whole is lost: missing, empty, holding no setting, nothing that reads as
        // one (random bytes, JSON that is no object, far too large), no regular file, or not to be
        // opened.
        missing,
        empty,
        noSettings,
        garbled,
        notAFile,
        notReadable,
    };
    Kind kind = Kind::mistake;
    // The file that could not be read.
    QString path;
    // What was wrong with it in plain words: the mistake with its line and column, the settings of
    // the wrong type or missing, or what became of the file.
    QString problem;
    // Where the file is kept as it was; empty when there was nothing to keep.
    QString keptAt;
    // Settings read from the damaged file, and settings taken from the last good copy instead.
    QStringList recovered;
    QStringList fromLastGoodCopy;
    // Settings that could be read from neither: they are at their defaults. Of a file lost whole
    // without a copy, every setting the program writes.
    QStringList lost;
    // Set-up counts as done because a history is kept, although the file no longer says so.
    bool setUpTakenAsDone = false;
    // Why what was kept could not be written back to the file; none when it was.
    std::optional<QString> unsaved;

    // The whole file was lost, not a setting or two in it.
    bool isWholeFileLost() const { return isWholeFileLost(kind); }
    static bool isWholeFileLost(Kind kind) {
        return kind != Kind::mistake && kind != Kind::wrongType && kind != Kind::missingSettings &&
               kind != Kind::unsaid;
    }
};

// The settings file on disk: opening it with what can be saved from a damaged one, the copy of it
// kept whenever it is known to read, and what stands in the way of writing it.
namespace SettingsFile {

// The settings file at `path` in the typed JSON format. A file that cannot be read is moved aside
// (name + ".unreadable") so that new settings can be saved; every setting that can still be read
// from it, or else from the last good copy kept beside it (name + ".last-good"), is kept, and
// retention or recording waits where a setting it needs was lost. A file that is missing, empty,
// holds a setting of the wrong type or lacks one the program always writes is taken as damaged too
// when a history is kept (or a last good copy says the program ran before); otherwise it is a new
// install, read by the type rules. A file that does not read whole lost whatever it lacks, with
// the mark or without it. Beside a history, a retention period or an exclusion list the file does
// not hold always waits for the user.
std::unique_ptr<QSettings> open(const QString& path, EarlierHistory history, std::optional<SettingsFileDamage>* damage);

// Refreshes the copy beside the file from the file as it now stands.
void keepLastGoodCopy(const QString& path);

// What stands in the way of saving the file at `path` (a new file written beside it, then put in
// its place), in plain words; none when nothing can be seen without writing.
std::optional<QString> writeObstacle(const QString& path);

} // namespace SettingsFile
} // namespace pastframe
