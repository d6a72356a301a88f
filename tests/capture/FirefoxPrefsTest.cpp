#include "capture/FirefoxPrefs.h"

#include <gtest/gtest.h>

using namespace pastframe;
using FirefoxPrefs::Setting;

TEST(FirefoxPrefs, ThePermanentPrivateBrowsingSettingAsFirefoxWritesAndUsersWriteIt) {
    struct Case {
        const char* name;
        const char* text;
        Setting expected;
    };
    const Case cases[] = {
        {"empty file", "", Setting::unset},
        {"as Firefox writes it",
         "// Mozilla User Preferences\n\nuser_pref(\"browser.privatebrowsing.autostart\", true);\n", Setting::on},
        {"switched off", "user_pref(\"browser.privatebrowsing.autostart\", false);", Setting::off},
        {"the last statement wins",
         "user_pref(\"browser.privatebrowsing.autostart\", true);\n"
         "user_pref(\"browser.privatebrowsing.autostart\", false);\n",
         Setting::off},
        {"other preferences only",
         "user_pref(\"browser.privatebrowsing.autostart.other\", true);\n"
         "user_pref(\"browser.startup.page\", 3);\nuser_pref(\"a\", \"b;c\");",
         Setting::unset},
        {"single quotes, spaces, newlines and comments",
         "/* set by hand */ # a note\n user_pref ( 'browser.privatebrowsing.autostart' ,\n  true ) ; // there\n",
         Setting::on},
        {"a default-style statement with an attribute", "pref(\"browser.privatebrowsing.autostart\", true, locked);",
         Setting::on},
        {"sticky_pref", "sticky_pref(\"browser.privatebrowsing.autostart\", true);", Setting::on},
        {"a name written with escapes", "user_pref(\"browser.privatebrowsing.autostar\\x74\", true);", Setting::on},
        {"a byte-order mark first", "\xEF\xBB\xBFuser_pref(\"browser.privatebrowsing.autostart\", true);", Setting::on},
        {"commented out",
         "// user_pref(\"browser.privatebrowsing.autostart\", true);\n"
         "/* user_pref(\"browser.privatebrowsing.autostart\", true); */",
         Setting::unset},
        {"a number instead of true or false", "user_pref(\"browser.privatebrowsing.autostart\", 1);", Setting::unclear},
        {"a string instead of true or false", "user_pref(\"browser.privatebrowsing.autostart\", \"false\");",
         Setting::unclear},
        // Garbled files: what came before the first error counts, and the name after it leaves the
        // setting unclear, since Firefox may have read it or stopped before it.
        {"garbled after a clean setting, not naming it again",
         "user_pref(\"browser.privatebrowsing.autostart\", false);\nuser_pref(\"x\", tru;\nuser_pref(\"y\", 1);",
         Setting::off},
        {"garbled before a later switch-off",
         "user_pref(\"browser.privatebrowsing.autostart\", true);\nuser_pref(\"x\" true);\n"
         "user_pref(\"browser.privatebrowsing.autostart\", false);",
         Setting::unclear},
        {"the statement itself garbled", "user_pref(\"browser.privatebrowsing.autostart\", true", Setting::unclear},
        {"unknown words", "user_prefs(\"browser.privatebrowsing.autostart\", true);", Setting::unclear},
        {"a comment that never ends", "/* user_pref(\"browser.privatebrowsing.autostart\", true);", Setting::unclear},
        {"a string that never ends", "user_pref(\"browser.privatebrowsing.autostart, true);", Setting::unclear},
        {"junk that does not name it", "\x01\x02\xff junk", Setting::unset},
    };
    for (const Case& test : cases)
        EXPECT_EQ(FirefoxPrefs::booleanSetting(QByteArray(test.text), FirefoxPrefs::kPermanentPrivateBrowsing),
                  test.expected)
            << test.name;
}
