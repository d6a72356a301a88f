// A small desktop for the duplicate-check tests: a document viewer, a 300 px terminal, a chat
// window, a status strip with a clock and a 16 px spinner, and a notes window hidden behind the
// document. Each is an ordinary top-level window, so the window manager frames and stacks them.
// Commands on standard input, one per line; each answers "ok" once the X server holds the change,
// so the next screenshot sees it:
//   line TEXT   the terminal prints a line (scrolling when full)
//   caret       the terminal's caret blinks
//   clock       the clock's last digit moves on
//   spinner     the spinner turns by 45 degrees
//   chat        a message arrives in the chat window
//   scroll      the document scrolls by three lines
// Once every window is on screen it prints "ready <notes window id>".
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

QFont font(const char* family, int pixelSize, bool bold = false) {
    QFont result(QString::fromLatin1(family));
    result.setPixelSize(pixelSize);
    result.setBold(bold);
    return result;
}

const char* const kWords[] = {"the",     "report",  "meeting", "notes",   "budget",   "review",  "draft",
                              "account", "release", "version", "server",  "warning",  "message", "payment",
                              "address", "support", "project", "invoice", "deadline", "team",    "update"};

// A window painted by a function of its own.
class PaintedWindow final : public QWidget {
public:
    PaintedWindow(const QString& title, QRect geometry, std::function<void(QPainter&, QSize)> paint)
        : m_paint(std::move(paint)) {
        setWindowTitle(title);
        setGeometry(geometry);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_paint(painter, size());
    }

private:
    std::function<void(QPainter&, QSize)> m_paint;
};

struct Desktop {
    QStringList terminalLines{QStringLiteral("$ ./watch-ticks --every 3s"), QStringLiteral("tick 1 00:10:02 pelican"),
                              QStringLiteral("tick 2 00:10:05 marmalade"), QStringLiteral("tick 3 00:10:08 harbour")};
    bool caretOn = true;
    int clockSeconds = 7;
    int spinnerAngle = 0;
    QStringList chat{QStringLiteral("Ana: are we still on for three?"), QStringLiteral("Ben: yes, room 4.2"),
                     QStringLiteral("Ana: bringing the printouts")};
    int scrollLines = 0;

    void paintDocument(QPainter& p, QSize size) const {
        p.fillRect(QRect(QPoint(0, 0), size), QColor(252, 252, 250));
        p.setPen(Qt::black);
        p.setFont(font("DejaVu Sans", 20, true));
        p.drawText(40, 44, QStringLiteral("Quarterly report"));
        p.setClipRect(QRect(0, 64, size.width(), size.height() - 64));
        p.setFont(font("DejaVu Sans", 13));
        const int lineHeight = 20;
        for (int line = 0; line < 60; ++line) {
            const int y = 90 + (line - scrollLines) * lineHeight;
            if (y < 64 || y > size.height() + lineHeight)
                continue;
            QString text;
            for (int word = 0; word < 14 - (line * 7) % 6; ++word)
                text += QLatin1String(kWords[(line * 5 + word * 3) % std::size(kWords)]) + QLatin1Char(' ');
            p.drawText(40, y, QStringLiteral("%1. ").arg(line + 1) + text);
        }
    }

    void paintTerminal(QPainter& p, QSize size) const {
        p.fillRect(QRect(QPoint(0, 0), size), QColor(24, 24, 24));
        p.setFont(font("DejaVu Sans Mono", 13));
        p.setPen(QColor(215, 215, 215));
        const int lineHeight = 16;
        const int visible = size.height() / lineHeight - 1;
        const QStringList shown = terminalLines.mid(std::max<qsizetype>(0, terminalLines.size() - visible));
        int y = 0;
        for (const QString& line : shown) {
            y += lineHeight;
            p.drawText(4, y - 3, line);
        }
        if (caretOn)
            p.fillRect(QRect(4, y + 2, 8, 14), QColor(215, 215, 215));
    }

    void paintChat(QPainter& p, QSize size) const {
        p.fillRect(QRect(QPoint(0, 0), size), QColor(236, 240, 244));
        p.setFont(font("DejaVu Sans", 13));
        int y = 16;
        for (qsizetype i = 0; i < chat.size(); ++i) {
            const QRect bubble(i % 2 ? 90 : 12, y, 270, 34);
            p.setPen(Qt::NoPen);
            p.setBrush(i % 2 ? QColor(200, 225, 255) : Qt::white);
            p.drawRoundedRect(bubble, 8, 8);
            p.setPen(QColor(20, 20, 20));
            p.drawText(bubble.adjusted(10, 0, -10, 0), Qt::AlignVCenter, chat[i]);
            y += 44;
        }
    }

    void paintStatus(QPainter& p, QSize size) const {
        p.fillRect(QRect(QPoint(0, 0), size), QColor(50, 50, 56));
        p.setFont(font("DejaVu Sans", 14));
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size.width() - 40, size.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Mon 14 Dec  10:41:%1").arg(clockSeconds, 2, 10, QLatin1Char('0')));
        p.setRenderHint(QPainter::Antialiasing);
        const QRect spinner(12, (size.height() - 16) / 2, 16, 16);
        p.setPen(QPen(QColor(120, 200, 255), 3));
        p.drawArc(spinner.adjusted(2, 2, -2, -2), spinnerAngle * 16, 270 * 16);
    }
};

void roundTrip() {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* connection = x11->connection();
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Desktop desktop;
    PaintedWindow notes(QStringLiteral("Notes"), QRect(300, 220, 700, 480), [](QPainter& p, QSize size) {
        p.fillRect(QRect(QPoint(0, 0), size), QColor(255, 250, 205));
        p.setFont(font("DejaVu Sans", 15));
        for (int i = 0; i < 12; ++i)
            p.drawText(30, 50 + 32 * i, QStringLiteral("- note %1: call the supplier about the invoice").arg(i + 1));
    });
    PaintedWindow document(QStringLiteral("Quarterly report - Viewer"), QRect(60, 80, 1000, 760),
                           [&](QPainter& p, QSize s) { desktop.paintDocument(p, s); });
    PaintedWindow terminal(QStringLiteral("Terminal"), QRect(1180, 80, 300, 180),
                           [&](QPainter& p, QSize s) { desktop.paintTerminal(p, s); });
    PaintedWindow chat(QStringLiteral("Chat"), QRect(1180, 330, 380, 420),
                       [&](QPainter& p, QSize s) { desktop.paintChat(p, s); });
    PaintedWindow status(QStringLiteral("Status"), QRect(1180, 820, 380, 48),
                         [&](QPainter& p, QSize s) { desktop.paintStatus(p, s); });
    // Shown in this order, the notes window starts behind the document.
    for (QWidget* window :
         {static_cast<QWidget*>(&notes), static_cast<QWidget*>(&document), static_cast<QWidget*>(&terminal),
          static_cast<QWidget*>(&chat), static_cast<QWidget*>(&status)})
        window->show();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QString command = line.section(QLatin1Char(' '), 0, 0);
            QWidget* changed = nullptr;
            if (command == QLatin1String("line")) {
                desktop.terminalLines.append(line.section(QLatin1Char(' '), 1));
                changed = &terminal;
            } else if (command == QLatin1String("caret")) {
                desktop.caretOn = !desktop.caretOn;
                changed = &terminal;
            } else if (command == QLatin1String("clock")) {
                desktop.clockSeconds = (desktop.clockSeconds / 10) * 10 + (desktop.clockSeconds + 1) % 10;
                changed = &status;
            } else if (command == QLatin1String("spinner")) {
                desktop.spinnerAngle = (desktop.spinnerAngle + 45) % 360;
                changed = &status;
            } else if (command == QLatin1String("chat")) {
                desktop.chat.append(QStringLiteral("Ben: moved to 4.3, see you there"));
                changed = &chat;
            } else if (command == QLatin1String("scroll")) {
                desktop.scrollLines += 3;
                changed = &document;
            }
            if (!changed) {
                std::printf("unknown\n");
            } else {
                changed->repaint();
                roundTrip();
                std::printf("ok\n");
            }
            std::fflush(stdout);
        }
    });

    QTimer::singleShot(700, &notes, [&] {
        roundTrip();
        std::printf("ready %llu\n", static_cast<unsigned long long>(notes.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
