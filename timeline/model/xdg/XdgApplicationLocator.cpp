#include "timeline/model/xdg/XdgApplicationLocator.h"

#include "capture/xdg/DesktopEntryFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMutexLocker>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>

namespace pastframe {

namespace {

// Newly installed applications are picked up on a miss, at most this often.
constexpr std::chrono::seconds kRescanInterval{60};
// Icons are sampled for a colour and drawn at 16 to 32 points: larger adds nothing.
constexpr int kMaximumIconSide = 256;

QImage readIcon(const QString& path) {
    QImageReader reader(path);
    QSize size = reader.size();
    if (!size.isValid())
        size = QSize(kMaximumIconSide, kMaximumIconSide);
    if (size.width() > kMaximumIconSide || size.height() > kMaximumIconSide)
        reader.setScaledSize(size.scaled(kMaximumIconSide, kMaximumIconSide, Qt::KeepAspectRatio));
    else if (!reader.size().isValid())
        reader.setScaledSize(size);
    return reader.read();
}

// The pixel size a theme folder stands for: "48x48/apps", "apps/48", "48x48@2/apps"; scalable
// folders rank above every fixed size.
int folderRank(const QString& relativeFolder) {
    static const QRegularExpression number(QStringLiteral("^(\\d+)(?:x\\d+)?(?:@(\\d+))?$"));
    int rank = 0;
    for (const QString& part : relativeFolder.split(QLatin1Char('/'))) {
        if (part == QLatin1String("scalable"))
            return 100000;
        const QRegularExpressionMatch match = number.match(part);
        if (match.hasMatch())
            rank = std::max(rank, match.captured(1).toInt() * std::max(1, match.captured(2).toInt()));
    }
    return rank;
}

} // namespace

XdgApplicationLocator::XdgApplicationLocator(QStringList applicationFolders, QStringList iconFolders, QString themeName)
    : m_applicationFolders(std::move(applicationFolders)), m_iconFolders(std::move(iconFolders)),
      m_themeName(std::move(themeName)) {}

std::shared_ptr<XdgApplicationLocator> XdgApplicationLocator::fromEnvironment() {
    QStringList applications;
    QStringList icons{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& folder : DesktopEntryFiles::dataFolders()) {
        applications << folder + QStringLiteral("/applications");
        icons << folder + QStringLiteral("/icons");
    }
    icons << QStringLiteral("/usr/share/pixmaps");
    return std::make_shared<XdgApplicationLocator>(applications, icons, QIcon::themeName());
}

void XdgApplicationLocator::rescanIfStaleLocked() const {
    const auto now = std::chrono::steady_clock::now();
    if (m_scannedAt && now - *m_scannedAt < kRescanInterval)
        return;
    m_scannedAt = now;
    m_entries.clear();
    // The icon and window class only: the name is not needed, so no locale either.
    DesktopEntryFiles::forEachEntry(m_applicationFolders, {}, [this](const DesktopEntryFiles::DesktopEntry& file) {
        if (!file.hidden)
            m_entries.push_back(file);
    });
}

std::optional<XdgApplicationLocator::Entry> XdgApplicationLocator::findLocked(const QString& identifier) const {
    if (const Entry* entry = DesktopEntryFiles::findByWindowClass(m_entries, identifier))
        return *entry;
    return std::nullopt;
}

std::optional<TimelineInstalledApplication> XdgApplicationLocator::application(const QString& bundleIdentifier) const {
    if (bundleIdentifier.isEmpty())
        return std::nullopt;
    QMutexLocker locker(&m_lock);
    const bool firstScan = !m_scannedAt;
    rescanIfStaleLocked();
    std::optional<Entry> entry = findLocked(bundleIdentifier);
    if (!entry && !firstScan) {
        // The application may have been installed since the last scan.
        const auto before = m_scannedAt;
        rescanIfStaleLocked();
        if (before != m_scannedAt)
            entry = findLocked(bundleIdentifier);
    }
    if (!entry)
        return std::nullopt;
    TimelineInstalledApplication application;
    application.appPath = entry->path;
    const QDateTime modified = QFileInfo(entry->path).lastModified();
    if (modified.isValid())
        application.modificationTime = double(modified.toMSecsSinceEpoch()) / 1000.0;
    application.iconName = entry->iconName;
    return application;
}

QStringList XdgApplicationLocator::themeChain() const {
    // The theme, the themes it inherits from (breadth first), and hicolor last, as the XDG icon
    // theme rules have it. Without a configured theme, the system's "default" theme stands in.
    QStringList chain;
    QStringList pending{m_themeName.isEmpty() ? QStringLiteral("default") : m_themeName};
    while (!pending.isEmpty() && chain.size() < 16) {
        const QString theme = pending.takeFirst();
        if (theme.isEmpty() || chain.contains(theme) || theme == QLatin1String("hicolor"))
            continue;
        chain << theme;
        for (const QString& base : m_iconFolders) {
            QFile index(base + QLatin1Char('/') + theme + QStringLiteral("/index.theme"));
            if (!index.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            while (!index.atEnd()) {
                const QString line = QString::fromUtf8(index.readLine()).trimmed();
                if (line.startsWith(QLatin1String("Inherits="))) {
                    pending += line.mid(9).split(QLatin1Char(','), Qt::SkipEmptyParts);
                    break;
                }
            }
            break;
        }
    }
    chain << QStringLiteral("hicolor");
    return chain;
}

QImage XdgApplicationLocator::loadThemeIcon(const QString& name) const {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QStringList themes = themeChain();
    static const QStringList kExtensions{QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")};
    for (const QString& theme : themes) {
        std::vector<std::pair<int, QString>> candidates;
        for (const QString& base : m_iconFolders) {
            const QDir themeDir(base + QLatin1Char('/') + theme);
            if (!themeDir.exists())
                continue;
            QDirIterator it(themeDir.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString folder = it.next();
                for (const QString& extension : kExtensions) {
                    const QString file = folder + QLatin1Char('/') + name + extension;
                    if (QFileInfo::exists(file))
                        candidates.emplace_back(folderRank(themeDir.relativeFilePath(folder)), file);
                }
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& candidate : candidates)
            if (QImage image = readIcon(candidate.second); !image.isNull())
                return image;
    }
    for (const QString& base : m_iconFolders)
        for (const QString& extension : kExtensions)
            if (const QString file = base + QLatin1Char('/') + name + extension; QFileInfo::exists(file))
                if (QImage image = readIcon(file); !image.isNull())
                    return image;
    return {};
}

QImage XdgApplicationLocator::icon(const TimelineInstalledApplication& application) const {
    const QString& name = application.iconName;
    if (name.isEmpty())
        return {};
    if (QFileInfo(name).isAbsolute())
        return readIcon(name);
    QString themeName = name;
    // Some entries name the file ("foo.png") rather than the icon.
    for (const char* extension : {".png", ".svg", ".xpm"})
        if (themeName.endsWith(QLatin1String(extension)))
            themeName.chop(4);
    return loadThemeIcon(themeName);
}

QImage XdgApplicationLocator::genericIcon() const {
    QImage themed = loadThemeIcon(QStringLiteral("application-x-executable"));
    return themed.isNull() ? drawnGenericIcon() : themed;
}

QImage XdgApplicationLocator::drawnGenericIcon() {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 133, 140));
    painter.drawRoundedRect(QRectF(6, 6, 52, 52), 12, 12);
    painter.setBrush(QColor(230, 232, 235));
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            painter.drawRoundedRect(QRectF(16 + column * 18, 16 + row * 18, 14, 14), 3, 3);
    painter.end();
    return image;
}

} // namespace pastframe
