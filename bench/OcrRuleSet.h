#pragma once

// Named sets of reading rules, so that each rule's effect can be measured on its own.
#include "capture/tesseract/OCRReadingRules.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pastframe::bench {

// "none" (the whole frame as one picture, as before windows were read apart), "all" (what the
// program does), or a comma-separated list of: windows, local-threshold, terminals, small-text, table-rows.
std::optional<OCRReadingRules> readingRulesNamed(const QString& names);

inline QString readingRuleNames() {
    return QStringLiteral("none | all | a list of windows,local-threshold,terminals,small-text,table-rows");
}

} // namespace pastframe::bench
