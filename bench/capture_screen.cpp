// Takes one screenshot of the main display the way the recorder does and keeps it with the window
// layout the capturer handed over, for scoring text recognition later with ocr_image or
// bench_ocr_screens. Needs an X display (scripts/test-session.sh).
//
//   capture_screen OUT.png          writes OUT.png and OUT.windows (see ScreenLayoutFile.h)
#include "ScreenLayoutFile.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "engine/base/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace pastframe;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2 || !arguments[1].endsWith(QLatin1String(".png"))) {
        std::fprintf(stderr, "usage: capture_screen OUT.png\n");
        return 2;
    }
    const QString pngPath = arguments[1];
    const QString layoutPath = pngPath.chopped(4) + QStringLiteral(".windows");
    try {
        MainDisplayCapturer capturer;
        const CaptureSnapshot snapshot = capturer.capture({}, CaptureContext::empty());
        if (!snapshot.image.save(pngPath)) {
            std::fprintf(stderr, "capture_screen: cannot write %s\n", qPrintable(pngPath));
            return 1;
        }
        QFile layout(layoutPath);
        if (!layout.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            layout.write(bench::formatScreenLayout(snapshot.layout).toUtf8()) < 0) {
            std::fprintf(stderr, "capture_screen: cannot write %s\n", qPrintable(layoutPath));
            return 1;
        }
        std::printf("%s: %dx%d, %lld windows\n", qPrintable(QFileInfo(pngPath).fileName()), snapshot.image.width(),
                    snapshot.image.height(), qint64(snapshot.layout.windows.size()));
    } catch (const Error& error) {
        std::fprintf(stderr, "capture_screen: %s\n", qPrintable(error.description()));
        return 1;
    }
    return 0;
}
