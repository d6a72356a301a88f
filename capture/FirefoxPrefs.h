#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace pastframe::FirefoxPrefs {

// What one preference file (prefs.js, user.js) says of a boolean preference.
enum class Setting {
    unset,
    on,
    off,
    // Set to something other than true or false, or mentioned where the file stops making sense:
    // what Firefox made of it cannot be told.
    unclear,
};

// The preference file's statements are `user_pref("name", value);` (also `pref` and `sticky_pref`,
// optionally with attributes after the value), with //, # and /* */ comments between them; the last
// statement for a preference wins. Firefox's reading of a file with a syntax error cannot be
// relied on (it may stop there or skip the statement), so the statements before the first error
// count, and the preference is unclear when its name appears anywhere from the error on.
Setting booleanSetting(const QByteArray& text, QByteArrayView name);

// The preference Firefox's "Always use private browsing mode" (and "Never remember history") sets:
// every window of the profile is then private, and none says so.
inline constexpr QByteArrayView kPermanentPrivateBrowsing = "browser.privatebrowsing.autostart";

} // namespace pastframe::FirefoxPrefs
