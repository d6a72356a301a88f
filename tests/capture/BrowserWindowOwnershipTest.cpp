#include "capture/BrowserWindowOwnership.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

// One Firefox, process 100, with a normal and a private window; another Firefox instance (its own
// profile), process 200, with a normal and a private window of its own.
constexpr uint32_t kFirefox = 100, kOtherFirefox = 200;
constexpr uint32_t kNormal = 1, kPrivate = 2, kOtherNormal = 3, kOtherPrivate = 4, kUninspected = 5;
constexpr uint32_t kDialog = 10, kSecondDialog = 11, kNotABrowserWindow = 99;

struct Open {
    BrowserWindowTies ties;
    std::optional<bool> ownState;
};

Open mainWindow(uint32_t window, uint32_t process, std::optional<bool> isPrivate) {
    return {{window, process, QStringLiteral("firefox-esr"), true, 0}, isPrivate};
}

Open dialog(uint32_t window, std::optional<uint32_t> process, uint32_t transientFor, std::optional<bool> ownState,
            QString browser = QStringLiteral("firefox-esr")) {
    return {{window, process, std::move(browser), false, transientFor}, ownState};
}

} // namespace

TEST(BrowserWindowOwnership, AWindowThatSaysNothingOfItselfIsAsPrivateAsTheWindowItServesOrAnyOfItsBrowser) {
    struct Case {
        const char* name;
        std::vector<Open> open;
        BrowserWindowTies judged;
        bool expectedPrivate;
    };
    const Open normal = mainWindow(kNormal, kFirefox, false);
    const Open secret = mainWindow(kPrivate, kFirefox, true);
    const Open otherNormal = mainWindow(kOtherNormal, kOtherFirefox, false);
    const Open otherSecret = mainWindow(kOtherPrivate, kOtherFirefox, true);
    // Page Info or the Library of whichever window: transient for none, and its own walk finds no
    // marker, since it carries none.
    const Open unowned = dialog(kDialog, kFirefox, 0, false);
    const Open ofSecret = dialog(kDialog, kFirefox, kPrivate, false);
    const Open ofNormal = dialog(kDialog, kFirefox, kNormal, false);
    const Case cases[] = {
        {"transient for the private window", {normal, secret, ofSecret}, ofSecret.ties, true},
        {"transient for the private window, no other window", {secret, ofSecret}, ofSecret.ties, true},
        {"transient for the normal window beside a private one", {normal, secret, ofNormal}, ofNormal.ties, false},
        {"transient for the normal window, its own state unknown (a file chooser that is not exposed)",
         {normal, secret, dialog(kDialog, kFirefox, kNormal, std::nullopt)},
         dialog(kDialog, kFirefox, kNormal, std::nullopt).ties,
         false},
        {"transient for the normal window, its own title private",
         {normal, dialog(kDialog, kFirefox, kNormal, true)},
         dialog(kDialog, kFirefox, kNormal, true).ties,
         true},
        {"transient for a dialog of the private window",
         {normal, secret, ofSecret, dialog(kSecondDialog, kFirefox, kDialog, false)},
         dialog(kSecondDialog, kFirefox, kDialog, false).ties,
         true},
        {"transient for a dialog of the normal window beside a private one",
         {normal, secret, ofNormal, dialog(kSecondDialog, kFirefox, kDialog, false)},
         dialog(kSecondDialog, kFirefox, kDialog, false).ties,
         false},
        {"no owner while a private window is open", {normal, secret, unowned}, unowned.ties, true},
        {"no owner while the only private window is minimised (listed all the same)",
         {normal, unowned, secret},
         unowned.ties,
         true},
        {"no owner, no private window open", {normal, unowned}, unowned.ties, false},
        {"no owner, no private window open, its own state unknown",
         {normal, dialog(kDialog, kFirefox, 0, std::nullopt)},
         dialog(kDialog, kFirefox, 0, std::nullopt).ties,
         true},
        {"no owner beside a window of its browser not known yet",
         {normal, mainWindow(kUninspected, kFirefox, std::nullopt), unowned},
         unowned.ties,
         true},
        {"no owner beside another dialog not known yet",
         {normal, unowned, dialog(kSecondDialog, kFirefox, 0, std::nullopt)},
         unowned.ties,
         false},
        {"no owner, the private window in another instance of the browser",
         {normal, otherNormal, otherSecret, unowned},
         unowned.ties,
         false},
        {"transient for a window of another instance, whose window is private",
         {normal, secret, otherNormal, dialog(kDialog, kFirefox, kOtherNormal, false)},
         dialog(kDialog, kFirefox, kOtherNormal, false).ties,
         true},
        {"transient for another application's window while a private window is open",
         {normal, secret, dialog(kDialog, kFirefox, kNotABrowserWindow, false)},
         dialog(kDialog, kFirefox, kNotABrowserWindow, false).ties,
         true},
        {"transient for another application's window, no private window open",
         {normal, dialog(kDialog, kFirefox, kNotABrowserWindow, false)},
         dialog(kDialog, kFirefox, kNotABrowserWindow, false).ties,
         false},
        {"two dialogs transient for each other",
         {normal, dialog(kDialog, kFirefox, kSecondDialog, false), dialog(kSecondDialog, kFirefox, kDialog, false)},
         dialog(kDialog, kFirefox, kSecondDialog, false).ties,
         true},
        {"no process known: a private window of the same browser",
         {normal, secret, dialog(kDialog, std::nullopt, 0, false)},
         dialog(kDialog, std::nullopt, 0, false).ties,
         true},
        {"no process known: a private window of another browser",
         {normal, secret, dialog(kDialog, std::nullopt, 0, false, QStringLiteral("Chromium"))},
         dialog(kDialog, std::nullopt, 0, false, QStringLiteral("Chromium")).ties,
         false},
        {"a window of the browser's own kind beside a private one", {normal, secret}, normal.ties, false},
        {"a private window of the browser's own kind", {normal, secret}, secret.ties, true},
        {"a window of the browser's own kind opened from a normal one, its own state unknown",
         {normal, {{kUninspected, kFirefox, QStringLiteral("firefox-esr"), true, kNormal}, std::nullopt}},
         {kUninspected, kFirefox, QStringLiteral("firefox-esr"), true, kNormal},
         true},
        {"a window of the browser's own kind opened from a private one, its own markers silent",
         {secret, {{kUninspected, kFirefox, QStringLiteral("firefox-esr"), true, kPrivate}, false}},
         {kUninspected, kFirefox, QStringLiteral("firefox-esr"), true, kPrivate},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<BrowserWindowTies> ties;
        std::map<uint32_t, std::optional<bool>> states;
        for (const Open& open : test.open) {
            ties.push_back(open.ties);
            states[open.ties.window] = open.ownState;
        }
        std::map<uint32_t, int> asked;
        BrowserWindowOwnership ownership(ties, [&](const BrowserWindowTies& window) {
            ++asked[window.window];
            const auto found = states.find(window.window);
            return found == states.end() ? std::nullopt : found->second;
        });
        EXPECT_EQ(ownership.isPrivate(test.judged), test.expectedPrivate);
        EXPECT_EQ(ownership.isPrivate(test.judged), test.expectedPrivate) << "asked again";
        // Asking may start an inspection: once per window is enough.
        for (const auto& [window, times] : asked)
            EXPECT_EQ(times, 1) << "window " << window;
    }
}

TEST(BrowserWindowOwnership, OnlyTheBrowsersOwnWindowsSpeakForThemselves) {
    struct Case {
        std::optional<QByteArray> role;
        bool normalType;
        bool expected;
    };
    const Case cases[] = {
        {QByteArray("browser"), true, true},    // a tabbed window of Firefox or Chromium
        {QByteArray("pop-up"), true, true},     // Chromium's popup, app or DevTools window
        {QByteArray("page-info"), true, false}, // Firefox's Page Info
        {QByteArray("Organizer"), true, false}, // Firefox's Library
        {QByteArray("Dialog"), false, false},   // Firefox's "Opening FILE"
        {QByteArray("Popup"), false, false},    // Firefox's panels and menus
        {QByteArray("GtkFileChooserDialog"), false, false},
        {QByteArray("browser"), false, false}, // the role on a dialog
        {QByteArray("Browser"), true, false},
        {std::nullopt, true, false},  // a browser that names no role
        {std::nullopt, false, false}, // Chromium's print dialog
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserWindowOwnership::speaksForItself(test.role, test.normalType), test.expected)
            << test.role.value_or("(none)").toStdString() << (test.normalType ? ", normal" : ", dialog");
}
