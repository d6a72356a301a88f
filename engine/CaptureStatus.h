#pragma once

#include <QObject>

namespace pastframe {

class OstrelModel;

// The two running flags of the engine, for the tray icon and menu. Each changed signal fires only
// when its flag really changes. Only the engine writes them.
class CaptureStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScreenRunning READ isScreenRunning NOTIFY isScreenRunningChanged)
    Q_PROPERTY(bool isAudioRunning READ isAudioRunning NOTIFY isAudioRunningChanged)

public:
    explicit CaptureStatus(QObject* parent = nullptr) : QObject(parent) {}

    bool isScreenRunning() const { return m_isScreenRunning; }
    bool isAudioRunning() const { return m_isAudioRunning; }

signals:
    void isScreenRunningChanged();
    void isAudioRunningChanged();

private:
    friend class OstrelModel;

    void setScreenRunning(bool value) {
        if (m_isScreenRunning == value)
            return;
        m_isScreenRunning = value;
        emit isScreenRunningChanged();
    }
    void setAudioRunning(bool value) {
        if (m_isAudioRunning == value)
            return;
        m_isAudioRunning = value;
        emit isAudioRunningChanged();
    }

    bool m_isScreenRunning = false;
    bool m_isAudioRunning = false;
};

} // namespace pastframe
