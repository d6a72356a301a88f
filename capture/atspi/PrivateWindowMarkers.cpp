#include "capture/atspi/PrivateWindowMarkers.h"

#include "capture/BrowserIdentity.h"

#include <QRegularExpression>

namespace pastframe::atspi::PrivateWindowMarkers {

bool titleIndicatesPrivateWindow(const std::optional<QString>& title, const QString& bundleIdentifier) {
    if (!title)
        return false;
    if (BrowserIdentity::titleIndicatesPrivateWindow(title))
        return true;
    const QString folded = title->normalized(QString::NormalizationForm_C).toLower();
    if (bundleIdentifier == QLatin1String("Microsoft-edge"))
        return folded.contains(QLatin1String("inprivate"));
    if (bundleIdentifier == QLatin1String("Brave-browser")) {
        static const QRegularExpression kWord(QStringLiteral("\\bprivate\\b"),
                                              QRegularExpression::UseUnicodePropertiesOption);
        return kWord.match(folded).hasMatch();
    }
    return false;
}

} // namespace pastframe::atspi::PrivateWindowMarkers
