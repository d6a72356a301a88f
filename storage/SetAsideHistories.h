#pragma once

#include "engine/SetAsideHistory.h"

#include <QList>
#include <QString>

namespace pastframe {

// Earlier histories a store moved aside rather than delete: folders named after the store's own,
// "<root>.discarded-<UTC time>", beside it. Throws FileSystemError where a folder cannot be moved
// or removed.
class SetAsideHistories {
public:
    explicit SetAsideHistories(QString rootPath);

    // Moves the store's folder aside; returns where it went.
    SetAsideHistory moveAside(SetAsideHistory::Reason reason);
    // Every set-aside history with its size, oldest first.
    QList<SetAsideHistory> list() const;
    // Whether there is one, without measuring any.
    bool any() const;
    // Removes those set aside before the cutoff; returns how many.
    int64_t removeSetAsideBefore(Date cutoff);
    void removeAll();

private:
    static void remove(const QString& path);

    QString m_rootPath;
};

} // namespace pastframe
