#pragma once

#include <QHash>
#include <QString>

namespace pastframe {

// The notification server's ids of the notices shown last, by identifier, kept in a file that
// outlives the run: the next run's notice with the same identifier takes the place of one the
// server may still show (a run that quit while "Delete All Data is not finished" was up, and the
// next run's "Delete All Data is finished"). The ids hold only for the server that gave them,
// named by its unique bus name: a server started since numbers its notices anew, and an id of
// the one before could name another program's notice.
class ShownNoticeIds {
public:
    // An empty path keeps nothing.
    explicit ShownNoticeIds(QString path);

    // The ids `server` gave, as the file holds them; none when another server gave them or the
    // file cannot be read.
    QHash<QString, uint> load(const QString& server) const;
    // Keeps the ids `server` gave in place of those kept before. A file that cannot be written is
    // left as it was: the notices still show, only the next run's do not replace them.
    void save(const QString& server, const QHash<QString, uint>& ids) const;

private:
    QString m_path;
};

} // namespace pastframe
