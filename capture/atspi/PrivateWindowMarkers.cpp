#include "capture/atspi/PrivateWindowMarkers.h"

#include "capture/BrowserIdentity.h"

#include <QRegularExpression>

namespace pastframe::atspi::PrivateWindowMarkers {

bool titleIndicatesPrivateWindow(const std::optional<QString>& title, const QString& bundleIdentifier) {
    if (!title)
        return false;
    if (BrowserIdentity::titleIndicatesPrivateWindow(title))
        return true;
    // Brave says only "Private", as a word: too common a word to mark any other browser's window.
    if (bundleIdentifier.contains(QLatin1String("brave"), Qt::CaseInsensitive)) {
        static const QRegularExpression kWord(QStringLiteral("\\bprivate\\b"),
                                              QRegularExpression::UseUnicodePropertiesOption);
        return kWord.match(title->normalized(QString::NormalizationForm_C).toLower()).hasMatch();
    }
    return false;
}

} // namespace pastframe::atspi::PrivateWindowMarkers
