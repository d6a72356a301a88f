#include "capture/x11/DesktopEntryIndex.h"

#include "capture/xdg/DesktopEntryFiles.h"

#include <QLocale>

namespace pastframe {

namespace {
// Newly installed applications are picked up on a miss, at most this often.
constexpr std::chrono::seconds kRescanInterval{60};
} // namespace

DesktopEntryIndex::DesktopEntryIndex(QStringList applicationFolders, QString localeName)
    : m_folders(std::move(applicationFolders)), m_localeName(std::move(localeName)) {}

DesktopEntryIndex DesktopEntryIndex::fromEnvironment() {
    return DesktopEntryIndex(DesktopEntryFiles::applicationFolders(), QLocale::system().name());
}

void DesktopEntryIndex::rescanIfStale() {
    const auto now = std::chrono::steady_clock::now();
    if (m_scannedAt && now - *m_scannedAt < kRescanInterval)
        return;
    m_scannedAt = now;
    m_entries.clear();
    DesktopEntryFiles::forEachEntry(m_folders, m_localeName, [this](const DesktopEntryFiles::DesktopEntry& file) {
        if (!file.hidden && !file.name.isEmpty())
            m_entries.push_back(file);
    });
}

std::optional<QString> DesktopEntryIndex::applicationName(const QString& windowClass) {
    if (windowClass.isEmpty())
        return std::nullopt;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // A miss may be an application installed since the last scan.
            const auto before = m_scannedAt;
            rescanIfStale();
            if (before == m_scannedAt)
                break;
        } else if (!m_scannedAt) {
            rescanIfStale();
        }
        if (const DesktopEntryFiles::DesktopEntry* entry = DesktopEntryFiles::findByWindowClass(m_entries, windowClass))
            return entry->name;
    }
    return std::nullopt;
}

} // namespace pastframe
