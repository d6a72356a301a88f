#include "app/launch/AppLogging.h"

#include "engine/base/AppInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtGlobal>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pastframe::AppLogging {

namespace {

constexpr qint64 kRotateBytes = 4 * 1024 * 1024;

// The one log file of the process: the message handler is a plain function, so it reaches the
// file through this, set once in install() before any thread logs.
struct LogFile {
    std::mutex mutex;
    int fd = -1;
    qint64 written = 0;
    QString path;
};

LogFile& logFile() {
    static LogFile file;
    return file;
}

int openLogFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0700);
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);

    LogFile& file = logFile();
    std::lock_guard lock(file.mutex);
    if (file.fd < 0)
        return;
    if (file.written + line.size() > kRotateBytes) {
        ::close(file.fd);
        rotateLogFiles(file.path, kKeptLogFiles);
        file.fd = openLogFile(file.path);
        file.written = 0;
        if (file.fd < 0)
            return;
    }
    if (::write(file.fd, line.constData(), size_t(line.size())) > 0)
        file.written += line.size();
}

} // namespace

void rotateLogFiles(const QString& path, int keep) {
    const auto numbered = [&path](int n) { return QFile::encodeName(path + QLatin1Char('.') + QString::number(n)); };
    if (keep < 1) {
        ::unlink(QFile::encodeName(path).constData());
        return;
    }
    ::unlink(numbered(keep).constData());
    for (int n = keep - 1; n >= 1; --n)
        ::rename(numbered(n).constData(), numbered(n + 1).constData());
    ::rename(QFile::encodeName(path).constData(), numbered(1).constData());
}

QString defaultLogFilePath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QLatin1Char('/') + AppInfo::bundleIdentifier() + QStringLiteral("/pastframe.log");
}

QString filterRules(Detail detail) {
    if (detail == Detail::everything)
        return QStringLiteral("com.tovermil.Pastframe.*.debug=true");
    return QStringLiteral("com.tovermil.Pastframe.*.debug=false");
}

void install(Detail detail) {
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} "
                                      "%{if-debug}debug %{endif}%{if-info}info %{endif}%{if-warning}warning %{endif}"
                                      "%{if-critical}error %{endif}%{if-fatal}fatal %{endif}"
                                      "%{if-category}[%{category}] %{endif}%{message}"));
    QLoggingCategory::setFilterRules(filterRules(detail));

    LogFile& file = logFile();
    file.path = defaultLogFilePath();
    if (QFileInfo(file.path).size() > 0)
        rotateLogFiles(file.path, kKeptLogFiles); // one file per run; the earlier runs' stay beside it
    file.fd = openLogFile(file.path);
    qInstallMessageHandler(&handleMessage);
}

} // namespace pastframe::AppLogging
