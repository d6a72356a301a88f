#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace pastframe::testing {

// Collects the log lines written while it lives (category, message and level), instead of printing them.
class LogCapture {
public:
    struct Line {
        QString category;
        QString message;
        QtMsgType type = QtDebugMsg;
    };

    LogCapture() {
        active() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        active() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // The messages of one category, e.g. "com.tovermil.Pastframe.privacy".
    QStringList messages(const QString& category) const {
        QStringList result;
        for (const Line& line : lines())
            if (line.category == category)
                result << line.message;
        return result;
    }

    // The lines a user's log shows by default (info and above), without the debug details.
    QStringList eventsThatMatter() const {
        QStringList result;
        for (const Line& line : lines())
            if (line.type != QtDebugMsg)
                result << line.message;
        return result;
    }

private:
    static LogCapture*& active() {
        static LogCapture* kActive = nullptr;
        return kActive;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (LogCapture* capture = active()) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines.append({QString::fromUtf8(context.category ? context.category : ""), message, type});
        }
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};

} // namespace pastframe::testing
