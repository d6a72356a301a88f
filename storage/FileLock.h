#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

namespace pastframe {

// An advisory lock (flock) on an owner-only file, held until the object goes away or the process
// ends, however it ends: the kernel releases it with the last descriptor. Other processes find
// it taken; the holder's process id is written into the file for their messages.
class FileLock {
public:
    enum class Outcome { acquired, heldElsewhere, failed };

    explicit FileLock(QString path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Never waits. `failed` when the file cannot be made or opened (errorText() says why).
    Outcome tryLock();
    bool isLocked() const { return m_locked; }
    const QString& path() const { return m_path; }
    const QString& errorText() const { return m_error; }
    // The process id the holder wrote, when it is readable.
    std::optional<pid_t> holder() const;

private:
    QString m_path;
    int m_fd = -1;
    bool m_locked = false;
    QString m_error;
};

} // namespace pastframe
