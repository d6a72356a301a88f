#include "ScreenLayoutFile.h"

#include <QRegularExpression>

namespace pastframe::bench {

QString formatScreenLayout(const ScreenLayout& layout) {
    QStringList lines;
    for (const ScreenWindow& window : layout.windows) {
        const QRect& r = window.rect;
        QString line = QStringLiteral("window %1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        if (window.bundleIdentifier && !window.bundleIdentifier->isEmpty())
            line += QLatin1Char(' ') + *window.bundleIdentifier;
        lines.append(line);
    }
    for (const QRect& r : layout.masked)
        lines.append(QStringLiteral("masked %1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<ScreenLayout> parseScreenLayout(const QString& text, QSize imageSize, QString* error) {
    ScreenLayout layout;
    const QRect image(QPoint(0, 0), imageSize);
    QRegion above;
    int number = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        bool ok = fields.size() >= 5;
        int values[4] = {};
        for (int i = 0; ok && i < 4; ++i)
            values[i] = fields[i + 1].toInt(&ok);
        const QRect rect(values[0], values[1], values[2], values[3]);
        if (!ok || rect.isEmpty() || (fields[0] != QLatin1String("window") && fields[0] != QLatin1String("masked"))) {
            *error = QStringLiteral("line %1: expected \"window X Y W H [CLASS]\" or \"masked X Y W H\"").arg(number);
            return std::nullopt;
        }
        if (fields[0] == QLatin1String("masked")) {
            layout.masked += rect.intersected(image);
            continue;
        }
        ScreenWindow window;
        window.rect = rect;
        window.visible = QRegion(rect).subtracted(above).intersected(image);
        if (fields.size() > 5)
            window.bundleIdentifier = fields.mid(5).join(QLatin1Char(' '));
        above += rect;
        layout.windows.append(window);
    }
    for (ScreenWindow& window : layout.windows)
        window.visible -= layout.masked;
    return layout;
}

QString layoutLineFromOption(const QString& kind, const QString& value) {
    QStringList parts = value.split(QLatin1Char(','));
    const QStringList numbers = parts.mid(0, 4);
    const QString rest = parts.mid(4).join(QLatin1Char(','));
    return kind + QLatin1Char(' ') + numbers.join(QLatin1Char(' ')) +
           (rest.isEmpty() ? QString() : QLatin1Char(' ') + rest);
}

} // namespace pastframe::bench
