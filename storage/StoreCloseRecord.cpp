#include "storage/StoreCloseRecord.h"

#include "storage/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <time.h>

namespace pastframe {

namespace {

constexpr auto kLongestClockWait = std::chrono::milliseconds(100);
const QByteArray kVersion = QByteArrayLiteral("1\n");

bool isAfter(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

std::optional<struct stat> statusOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

QByteArray noteFor(const QString& databasePath) {
    const std::optional<QString> described = StoreCloseRecord::describe(databasePath);
    return described ? kVersion + described->toUtf8() + '\n' : QByteArray();
}

} // namespace

StoreCloseRecord::StoreCloseRecord(QString rootPath, QString databasePath)
    : m_path(rootPath + QLatin1Char('/') + kFileName), m_databasePath(std::move(databasePath)) {}

std::optional<QString> StoreCloseRecord::describe(const QString& databasePath) {
    const std::optional<struct stat> status = statusOf(databasePath);
    if (!status || !S_ISREG(status->st_mode))
        return std::nullopt;
    return QStringLiteral("%1 %2 %3 %4.%5 %6.%7")
        .arg(qulonglong(status->st_dev))
        .arg(qulonglong(status->st_ino))
        .arg(qlonglong(status->st_size))
        .arg(qlonglong(status->st_mtim.tv_sec))
        .arg(qlonglong(status->st_mtim.tv_nsec))
        .arg(qlonglong(status->st_ctim.tv_sec))
        .arg(qlonglong(status->st_ctim.tv_nsec));
}

void StoreCloseRecord::write() const {
    const std::optional<struct stat> status = statusOf(m_databasePath);
    if (!status || QFileInfo(m_databasePath + QStringLiteral("-wal")).size() > 0)
        return;
    // File times come from the kernel's coarse clock: a write within the same tick as the last one
    // would leave them as they are. Once that clock has passed, any later write shows.
    const auto deadline = std::chrono::steady_clock::now() + kLongestClockWait;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (isAfter(now, status->st_ctim) || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QByteArray note = noteFor(m_databasePath);
    if (!note.isEmpty())
        PrivateFiles::writeFileAtomically(m_path, note);
}

bool StoreCloseRecord::take() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray note = file.read(4096);
    file.close();
    // Gone before anything is written: a crash from here on must leave no note behind.
    if (!QFile::remove(m_path))
        return false;
    return note == noteFor(m_databasePath) && QFileInfo(m_databasePath + QStringLiteral("-wal")).size() == 0;
}

} // namespace pastframe
