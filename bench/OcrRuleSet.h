#pragma once

// Named sets of reading rules, so that each rule's effect can be measured on its own.
#include "capture/tesseract/OCRReadingRules.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pastframe::bench {

// "none" (the whole frame as one picture with Tesseract's defaults, as before windows were read
// apart), "all" (what the program does), or a comma-separated list of rules switched on after
// "none" (or after "all" when it comes first): windows, local-threshold, terminals, small-text,
// table-rows, terminal-block, contrast, dark-panels.
std::optional<OCRReadingRules> readingRulesNamed(const QString& names);

inline QString readingRuleNames() {
    return QStringLiteral(
        "none | all | a list of windows,local-threshold,terminals,small-text,table-rows,terminal-block,contrast,"
        "dark-panels");
}

} // namespace pastframe::bench
