// Another program's windows for the capture tests: a process of its own, whose X connections the
// server tells apart from the test's, as it tells one application's from another's. Commands on
// standard input, one per line, each answered with one line once the window is on screen:
//   window KEY=VALUE...   makes and shows a top-level window; answers its id, or "error"
// Keys (values percent-encoded): connection=N (0 is the first; a higher number opens connections
// of this process up to it), rect=X,Y,W,H, colour=#RRGGBB, class=NAME (absent: no WM_CLASS),
// instance=NAME, title=TEXT, pid=none|N (absent: this process), override=1, transient=ID, leader=ID,
// role=ROLE (WM_WINDOW_ROLE), type=DIALOG (_NET_WM_WINDOW_TYPE_DIALOG; any type by its name's end).
// Closing standard input closes the windows and ends it.
#include "TestWindows.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using pastframe::testing::TestDisplay;
using pastframe::testing::TestWindow;

namespace {

bool parse(const QByteArray& line, int& connection, TestWindow::Spec& spec) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.isEmpty() || words[0] != "window")
        return false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype equals = words[i].indexOf('=');
        if (equals < 0)
            return false;
        const QByteArray key = words[i].left(equals);
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(words[i].mid(equals + 1)));
        if (key == "connection") {
            connection = value.toInt();
        } else if (key == "rect") {
            const QStringList parts = value.split(QLatin1Char(','));
            if (parts.size() != 4)
                return false;
            spec.rect = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        } else if (key == "colour") {
            spec.colour = QColor(value);
        } else if (key == "class") {
            spec.windowClass = value;
        } else if (key == "instance") {
            spec.instanceName = value;
        } else if (key == "title") {
            spec.netTitle = value;
        } else if (key == "pid") {
            spec.setPid = value != QLatin1String("none");
            if (spec.setPid)
                spec.pid = value.toUInt();
        } else if (key == "override") {
            spec.overrideRedirect = value == QLatin1String("1");
        } else if (key == "transient") {
            spec.transientFor = value.toUInt();
        } else if (key == "leader") {
            spec.clientLeader = value.toUInt();
        } else if (key == "role") {
            spec.role = value.toUtf8();
        } else if (key == "type") {
            spec.windowType = value.toUtf8();
        } else {
            return false;
        }
    }
    return connection >= 0 && connection < 16 && spec.rect.isValid();
}

} // namespace

int main() {
    std::vector<std::unique_ptr<TestDisplay>> connections;
    // Closed before the connections they were made on.
    std::vector<std::unique_ptr<TestWindow>> windows;
    std::string line;
    while (std::getline(std::cin, line)) {
        int connection = 0;
        TestWindow::Spec spec;
        bool shown = parse(QByteArray::fromStdString(line), connection, spec);
        while (shown && int(connections.size()) <= connection) {
            QString why;
            std::unique_ptr<TestDisplay> display = TestDisplay::open(&why);
            if (!display) {
                std::fprintf(stderr, "test program: %s\n", qPrintable(why));
                shown = false;
                break;
            }
            connections.push_back(std::move(display));
        }
        if (shown) {
            windows.push_back(std::make_unique<TestWindow>(*connections[size_t(connection)], spec));
            shown = windows.back()->show();
        }
        if (shown)
            std::printf("%u\n", windows.back()->id());
        else
            std::printf("error\n");
        std::fflush(stdout);
    }
    return 0;
}
