// A window that shows one phrase in large type, for the end-to-end recording test. The window's
// WM_CLASS class and title come from the command line, so this one program stands for an ordinary
// application, a private browser window and an excluded application.
//   pastframe_phrase_window CLASS TITLE PHRASE X Y WIDTH HEIGHT
// Once the window is on screen it prints "ready <window id> <x> <y> <width> <height>" (the text
// area in root coordinates) and stays until it is terminated.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: pastframe_phrase_window CLASS TITLE PHRASE X Y WIDTH HEIGHT\n");
        return 2;
    }
    // Qt names the WM_CLASS class after the application, read when the first window is created.
    QApplication::setApplicationName(args[1]);

    QLabel window(args[3]);
    window.setWindowTitle(args[2]);
    window.setAlignment(Qt::AlignCenter);
    window.setWordWrap(true);
    window.setAutoFillBackground(true);
    window.setStyleSheet(QStringLiteral("QLabel { background: white; color: black; }"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(44);
    font.setBold(true);
    window.setFont(font);
    window.setGeometry(args[4].toInt(), args[5].toInt(), args[6].toInt(), args[7].toInt());
    window.show();

    // The window manager places and maps the window asynchronously; report once it has settled.
    QTimer::singleShot(700, &window, [&window] {
        const QPoint origin = window.mapToGlobal(QPoint(0, 0));
        std::printf("ready %llu %d %d %d %d\n", static_cast<unsigned long long>(window.winId()), origin.x(), origin.y(),
                    window.width(), window.height());
        std::fflush(stdout);
    });
    return app.exec();
}
