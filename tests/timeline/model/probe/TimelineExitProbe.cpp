// A program that asks the process-wide icon cache for an application's icon and ends at once, as
// the user quitting while the timeline still loads icons. Prints "icon read" and exits 0 when the
// load had finished before the program's end.
#include "timeline/model/TimelineAppVisualCache.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const QString windowClass = QString::fromLocal8Bit(argv[1]);
    {
        QGuiApplication app(argc, argv);
        pastframe::TimelineAppVisualCache::shared().icon(windowClass);
    }
    // Answered from memory when the load finished; anything else fails the run.
    if (pastframe::TimelineAppVisualCache::shared().icon(windowClass).isNull())
        return 1;
    std::puts("icon read");
    return 0;
}
