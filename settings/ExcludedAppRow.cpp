#include "settings/ExcludedAppRow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>

namespace pastframe {

namespace {
constexpr int kIconSize = 24;

QIcon applicationIcon(const QString& iconName, const QStyle* style) {
    if (!iconName.isEmpty()) {
        if (QFileInfo(iconName).isAbsolute()) {
            QIcon icon(iconName);
            if (!icon.isNull())
                return icon;
        } else if (QIcon::hasThemeIcon(iconName)) {
            return QIcon::fromTheme(iconName);
        }
    }
    return QIcon::fromTheme(QStringLiteral("application-x-executable"), style->standardIcon(QStyle::SP_FileIcon));
}
} // namespace

ExcludedAppRow::ExcludedAppRow(AppExclusionEntry entry, std::function<void(bool)> setExcluded, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_check(new QCheckBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_check);
    auto* icon = new QLabel(this);
    icon->setPixmap(applicationIcon(m_entry.iconName, style()).pixmap(kIconSize, kIconSize));
    icon->setFixedSize(kIconSize, kIconSize);
    layout->addWidget(icon);
    auto* name = new QLabel(m_entry.name, this);
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    layout->addStretch(1);
    m_check->setAccessibleName(m_entry.name);
    connect(m_check, &QCheckBox::clicked, this, [setExcluded = std::move(setExcluded)](bool checked) {
        if (setExcluded)
            setExcluded(checked);
    });
}

void ExcludedAppRow::setState(State state) {
    const QSignalBlocker block(m_check);
    m_check->setChecked(state.isExcluded);
    m_check->setEnabled(!state.isLocked);
}

} // namespace pastframe
