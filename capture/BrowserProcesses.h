#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace pastframe {

// A process that runs one of the browsers the program treats specially.
struct BrowserProcess {
    // The browser its program is, named as BrowserIdentity names browsers.
    QString browser;
    // Whether every window of the process is private, whatever it shows:
    // - for Firefox and the browsers built on it, whether the profile in use keeps every window
    //   private (permanent private browsing, which marks no window as private); nullopt when the
    //   profile or its preferences could not be read;
    // - for GNOME Web and Falkon, whether the process runs without recording history: started for
    //   private windows (`epiphany --incognito-mode`, `falkon --private-browsing`, as their menus
    //   start them) or on a throwaway profile (`epiphany --private-instance` without `--profile`,
    //   whose history is deleted with the profile as it ends), or not holding its history database
    //   open for writing (GNOME Web's preference "Start in Incognito Mode" puts no word on the
    //   command line); nullopt when the process's open files could not be listed.
    // Always nullopt for other browsers.
    std::optional<bool> privateProfile;

    friend bool operator==(const BrowserProcess&, const BrowserProcess&) = default;
};

// Tells which processes run a browser, so that a browser is known as one under any window class,
// and which run the desktop portal's backend, whose windows show what other programs' windows gave
// them. Asked about the process of every window at every capture: an answer is cheap once the
// process has been seen.
class BrowserProcesses {
public:
    virtual ~BrowserProcesses() = default;
    // nullopt when the process runs no listed browser, or cannot be read (gone, another user's).
    virtual std::optional<BrowserProcess> browserProcess(int64_t processID) = 0;
    // Whether the process runs a backend of the desktop portal (see isDesktopPortalProgram); false
    // when it cannot be read.
    virtual bool runsDesktopPortal(int64_t processID) = 0;
};

// Knows no process: browsers are told by their window class alone.
class NoBrowserProcesses final : public BrowserProcesses {
public:
    std::optional<BrowserProcess> browserProcess(int64_t) override { return std::nullopt; }
    bool runsDesktopPortal(int64_t) override { return false; }
};

namespace BrowserProcessRules {

// The browser a window belongs to, named as BrowserIdentity names browsers: its class when that is a
// listed browser's, else the browser its process runs; nullopt for any other window.
std::optional<QString> browserOfWindow(const std::optional<QString>& windowClass,
                                       const std::optional<BrowserProcess>& process);

// Whether every window of `browser` (as browserOfWindow names it) is private whatever it shows: a
// browser that keeps no history (Tor Browser), or one built on Firefox, GNOME Web or Falkon unless
// its process is known to record history. A Firefox window of a process that cannot be read, or
// whose profile or preferences cannot, may be a permanently private one, which says so nowhere; so
// may a GNOME Web window, whose incognito windows say so nowhere.
bool isAlwaysPrivate(const QString& browser, const std::optional<BrowserProcess>& process);

// Whether the command line of a GNOME Web or Falkon process (`program` as browserOfExecutable names
// it; the program itself first) starts it for private windows only, or on a profile deleted as it
// ends; false for other programs.
bool argumentsStartPrivateWindows(const QString& program, const QStringList& arguments);

// Whether a program file (its path as /proc/PID/exe gives it) is a backend of the desktop portal,
// which draws the file choosers, print and other dialogs that programs ask the portal for:
// xdg-desktop-portal-gtk, -gnome, -kde, -lxqt, -xapp, and any other, since every backend is named
// so (the portal's helpers, named alike, show no windows). A program replaced while it runs reads
// "PATH (deleted)".
bool isDesktopPortalProgram(QString path);

// The name of the history database that a GNOME Web or Falkon process holds open for writing while it
// records history, and never in its private mode; nullopt for other programs.
std::optional<QString> historyDatabaseOf(const QString& program);

} // namespace BrowserProcessRules

} // namespace pastframe
