#include "engine/AppInfo.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(pastframe::AppInfo::displayName());
    QLabel label(pastframe::AppInfo::displayName() + QStringLiteral(" is starting"));
    label.show();
    return app.exec();
}
