// A stand-in browser window for the accessibility tests: a page field, then an entry named like a
// browser's address bar holding a known address, and a button when a third argument names one. Prints "ready" once the
// window is shown. Each line read on its standard input becomes the address bar's text (the user went to another page),
// and "shown" is printed once it is.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QWidget window;
    window.setWindowTitle(arguments.value(1, QStringLiteral("Fixture page")));
    auto* layout = new QVBoxLayout(&window);
    auto* pageField = new QLineEdit(&window);
    pageField->setAccessibleName(QStringLiteral("Find in page"));
    pageField->setText(QStringLiteral("example.net"));
    auto* address = new QLineEdit(&window);
    address->setAccessibleName(QStringLiteral("Address and search bar"));
    address->setText(arguments.value(2, QStringLiteral("example.com/path")));
    layout->addWidget(pageField);
    layout->addWidget(address);
    if (arguments.size() > 3)
        layout->addWidget(new QPushButton(arguments[3], &window));
    window.show();
    window.activateWindow();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[4096];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        address->setText(QString::fromUtf8(line).trimmed());
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}
