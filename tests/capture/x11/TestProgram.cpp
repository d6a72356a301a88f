// Another program's windows for the capture tests: a process of its own, whose X connections the
// server tells apart from the test's, as it tells one application's from another's. Commands on
// standard input, one per line, each answered with one line once the window is on screen:
//   window KEY=VALUE...   makes and shows a top-level window; answers its id, or "error"
//   embed KEY=VALUE...    puts windows inside another window (see addEmbedded); answers the id
//                         of the classed one, or "error"
// Keys (values percent-encoded): connection=N (0 is the first; a higher number opens connections
// of this process up to it), rect=X,Y,W,H, colour=#RRGGBB, class=NAME (absent: no WM_CLASS),
// instance=NAME, title=TEXT, pid=none|N (absent: this process), override=1, transient=ID, leader=ID,
// role=ROLE (WM_WINDOW_ROLE), type=DIALOG (_NET_WM_WINDOW_TYPE_DIALOG; any type by its name's end);
// for embed: parent=ID, containers=N, siblings=N, siblingcolour=#RRGGBB, text=TEXT, pid=N (absent:
// none), connection, rect, colour and class.
// Closing standard input closes the windows and ends it.
#include "TestWindows.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using pastframe::testing::EmbeddedSpec;
using pastframe::testing::TestDisplay;
using pastframe::testing::TestWindow;

namespace {

struct Command {
    QByteArray verb;
    // Each key with its decoded value, in their order.
    std::vector<std::pair<QByteArray, QString>> values;
};

std::optional<Command> commandOf(const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.isEmpty())
        return std::nullopt;
    Command command{words[0], {}};
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype equals = words[i].indexOf('=');
        if (equals < 0)
            return std::nullopt;
        command.values.emplace_back(words[i].left(equals),
                                    QString::fromUtf8(QByteArray::fromPercentEncoding(words[i].mid(equals + 1))));
    }
    return command;
}

std::optional<QRect> rectOf(const QString& value) {
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
}

bool parseEmbedded(const Command& command, int& connection, EmbeddedSpec& spec) {
    for (const auto& [key, value] : command.values) {
        if (key == "connection") {
            connection = value.toInt();
        } else if (key == "parent") {
            spec.parent = value.toUInt();
        } else if (key == "rect") {
            const std::optional<QRect> rect = rectOf(value);
            if (!rect)
                return false;
            spec.rect = *rect;
        } else if (key == "containers") {
            spec.containers = value.toInt();
        } else if (key == "colour") {
            spec.colour = QColor(value);
        } else if (key == "class") {
            spec.windowClass = value;
        } else if (key == "pid") {
            spec.pid = value.toUInt();
        } else if (key == "text") {
            spec.text = value;
        } else if (key == "siblings") {
            spec.siblings = value.toInt();
        } else if (key == "siblingcolour") {
            spec.siblingColour = QColor(value);
        } else {
            return false;
        }
    }
    return connection >= 0 && connection < 16 && spec.parent != 0 && spec.rect.isValid() && spec.containers >= 0 &&
           spec.siblings >= 0;
}

bool parseWindow(const Command& command, int& connection, TestWindow::Spec& spec) {
    for (const auto& [key, value] : command.values) {
        if (key == "connection") {
            connection = value.toInt();
        } else if (key == "rect") {
            const std::optional<QRect> rect = rectOf(value);
            if (!rect)
                return false;
            spec.rect = *rect;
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

int main(int argc, char** argv) {
    // For the fonts of the text it writes; its windows are made over xcb.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    std::vector<std::unique_ptr<TestDisplay>> connections;
    // Closed before the connections they were made on.
    std::vector<std::unique_ptr<TestWindow>> windows;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::optional<Command> command = commandOf(QByteArray::fromStdString(line));
        int connection = 0;
        TestWindow::Spec spec;
        EmbeddedSpec embedded;
        const bool embeds = command && command->verb == "embed";
        bool shown = command && (embeds ? parseEmbedded(*command, connection, embedded)
                                        : command->verb == "window" && parseWindow(*command, connection, spec));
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
        uint32_t id = 0;
        if (shown && embeds) {
            id = pastframe::testing::addEmbedded(*connections[size_t(connection)], embedded);
        } else if (shown) {
            windows.push_back(std::make_unique<TestWindow>(*connections[size_t(connection)], spec));
            if (windows.back()->show())
                id = windows.back()->id();
        }
        if (id != 0)
            std::printf("%u\n", id);
        else
            std::printf("error\n");
        std::fflush(stdout);
    }
    return 0;
}
