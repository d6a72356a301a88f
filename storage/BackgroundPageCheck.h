#pragma once

#include "storage/DatabasePageCheck.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <thread>

namespace pastframe {

// The check of every page of the database, on a thread of its own at the lowest CPU and disk
// priority, while the store is in use. Reads the file beside the store's connection, so a page
// the store is writing at that moment may read torn: a failing page is handed to `failed`, and
// whoever owns the store reads it again where no write can run before calling it damaged.
class BackgroundPageCheck {
public:
    using FailureHandler = std::function<void(const DatabasePageCheck::Failure& failure)>;

    // Checks pages 1 to `lastPage` of the file; `failed` runs on the check's thread, at most once.
    BackgroundPageCheck(QString path, const QByteArray& rawKey, uint32_t lastPage, FailureHandler failed);
    // Stops the check (within one read) and waits for its thread.
    ~BackgroundPageCheck();
    BackgroundPageCheck(const BackgroundPageCheck&) = delete;
    BackgroundPageCheck& operator=(const BackgroundPageCheck&) = delete;

    // Reads the page afresh: whether it fails still. Any thread.
    bool stillFails(uint32_t page) const;
    // Whether the whole check has ended, found damage or not.
    bool hasEnded() const { return m_ended; }

private:
    void run(std::stop_token stop, uint32_t lastPage);

    QString m_path;
    QByteArray m_rawKey;
    FailureHandler m_failed;
    std::atomic<bool> m_ended = false;
    std::jthread m_thread; // last: starts once the members it uses are there
};

} // namespace pastframe
