#include "OcrRuleSet.h"

namespace pastframe::bench {

std::optional<OCRReadingRules> readingRulesNamed(const QString& names) {
    OCRReadingRules rules;
    if (names == QLatin1String("all"))
        return rules;
    rules.readWindowsApart = false;
    rules.enlargeTerminals = false;
    rules.smallTextLineHeight = 0;
    rules.keepTableRows = false;
    rules.localThreshold = false;
    if (names == QLatin1String("none"))
        return rules;
    const OCRReadingRules defaults;
    for (const QString& name : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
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
        else
            return std::nullopt;
    }
    return rules;
}

} // namespace pastframe::bench
