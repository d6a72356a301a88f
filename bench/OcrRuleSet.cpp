#include "OcrRuleSet.h"

namespace pastframe::bench {

std::optional<OCRReadingRules> readingRulesNamed(const QString& names) {
    OCRReadingRules rules;
    QStringList list = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool fromAll = !list.isEmpty() && list.first() == QLatin1String("all");
    if (fromAll)
        list.removeFirst();
    else if (list.isEmpty() || list.first() != QLatin1String("none"))
        list.prepend(QStringLiteral("none"));
    if (!fromAll) {
        // Tesseract's own defaults: one picture, global threshold, its page layout analysis.
        rules.readWindowsApart = false;
        rules.enlargeTerminals = false;
        rules.smallTextLineHeight = 0;
        rules.keepTableRows = false;
        rules.localThreshold = false;
        rules.terminalsAsOneBlock = false;
        rules.stretchContrast = false;
        rules.readDarkPanelsApart = false;
    }
    const OCRReadingRules defaults;
    for (const QString& name : list) {
        if (name == QLatin1String("none"))
            continue;
        if (name == QLatin1String("windows"))
            rules.readWindowsApart = true;
        else if (name == QLatin1String("terminals"))
            rules.enlargeTerminals = true;
        else if (name == QLatin1String("small-text"))
            rules.smallTextLineHeight = defaults.smallTextLineHeight;
        else if (name == QLatin1String("local-threshold"))
            rules.localThreshold = true;
        else if (name == QLatin1String("table-rows"))
            rules.keepTableRows = true;
        else if (name == QLatin1String("terminal-block"))
            rules.terminalsAsOneBlock = true;
        else if (name == QLatin1String("contrast"))
            rules.stretchContrast = true;
        else if (name == QLatin1String("dark-panels"))
            rules.readDarkPanelsApart = true;
        else
            return std::nullopt;
    }
    return rules;
}

} // namespace pastframe::bench
