// A program that asks the timeline's icon cache for an application's icon and ends at once, as
// the user quitting while the timeline still loads icons. The caches are kept as the shell keeps
// them: made after the application object and gone before it. Prints "icon asked" and exits 0
// when the end went cleanly.
#include "timeline/model/TimelineCaches.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const QString windowClass = QString::fromLocal8Bit(argv[1]);
    QGuiApplication app(argc, argv);
    pastframe::TimelineCaches caches;
    caches.visuals.icon(windowClass);
    std::puts("icon asked");
    return 0;
}
