#pragma once

#include <QByteArray>

namespace pastframe {

// A storage key's bytes on a page of their own, for as long as the store holds the key: the page
// is kept out of swap where the system allows it (mlock; a refusal, such as a locked-memory limit
// of 0, is tolerated), left out of core dumps, and overwritten before it is given back.
//
// view() hands the bytes out without copying them; a view, and every copy of one, must not be
// used once the object is gone.
class LockedKeyBytes {
public:
    explicit LockedKeyBytes(const QByteArray& key);
    ~LockedKeyBytes();
    LockedKeyBytes(const LockedKeyBytes&) = delete;
    LockedKeyBytes& operator=(const LockedKeyBytes&) = delete;

    QByteArray view() const;
    // Whether the page is locked in memory (the system may refuse).
    bool isLockedInMemory() const { return m_locked; }

    // Overwrites the bytes of a key the caller alone holds (a shared buffer is left alone: its
    // other holder still needs it).
    static void wipeIfSoleHolder(QByteArray& key);

private:
    char* m_page = nullptr;
    qsizetype m_pageSize = 0;
    qsizetype m_size = 0;
    bool m_locked = false;
};

} // namespace pastframe
