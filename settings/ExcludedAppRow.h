#pragma once

#include "settings/AppExclusionEntry.h"

#include <QWidget>
#include <functional>

class QCheckBox;

namespace pastframe {

// One application of the exclusion table: a checkbox with the application's icon and name. The
// checkbox reads and writes the exclusion through the given functions; a locked row (a built-in
// password manager while those are blocked) cannot be changed.
class ExcludedAppRow : public QWidget {
    Q_OBJECT

public:
    ExcludedAppRow(AppExclusionEntry entry, std::function<void(bool excluded)> setExcluded, QWidget* parent = nullptr);

    const AppExclusionEntry& entry() const { return m_entry; }
    struct State {
        bool isExcluded = false;
        bool isLocked = false;
    };
    void setState(State state);
    QCheckBox* checkBox() const { return m_check; }

private:
    AppExclusionEntry m_entry;
    QCheckBox* m_check;
};

} // namespace pastframe
