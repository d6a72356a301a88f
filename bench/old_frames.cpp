// Developer tool for trying retention by hand: adds frames captured a number of days ago to the
// history of the data folder (or the one given), opened with the keyring's keys as the program
// opens it, each with a drawn picture and a line of text. Run it in the same session (keyring)
// as the program, while the program is not running; store_dump shows what the history holds.
//
//   old_frames [--store DIR] DAYS COUNT
#include "engine/base/AppInfo.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"

#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QStringList>
#include <cstdio>

using namespace pastframe;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*.info=false"));
    QStringList arguments = app.arguments().mid(1);
    SQLiteFrameStoreOptions options;
    if (arguments.size() >= 2 && arguments.first() == QStringLiteral("--store")) {
        options.rootPath = arguments.at(1);
        arguments = arguments.mid(2);
    }
    bool daysRead = false;
    bool countRead = false;
    const int days = arguments.value(0).toInt(&daysRead);
    const int count = arguments.value(1).toInt(&countRead);
    if (arguments.size() != 2 || !daysRead || !countRead || days < 0 || count < 1) {
        std::fprintf(stderr, "usage: old_frames [--store DIR] DAYS COUNT\n");
        return 2;
    }
    try {
        auto keys = std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(),
                                                         AppInfo::bundleIdentifier());
        SQLiteFrameStore store(keys, options);
        const Date capturedAt = addingSeconds(std::chrono::system_clock::now(), -86400.0 * days);
        for (int i = 0; i < count; ++i) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            // A minute apart, the newest DAYS days ago.
            frame.capturedAt = addingSeconds(capturedAt, -60.0 * (count - 1 - i));
            frame.text = QStringLiteral("old frame %1 of %2, %3 days ago").arg(i + 1).arg(count).arg(days);
            frame.image = QImage(640, 400, QImage::Format_RGB32);
            frame.image.fill(QColor::fromHsv((i * 37) % 360, 120, 200));
            QPainter(&frame.image).drawText(frame.image.rect(), Qt::AlignCenter, frame.text);
            frame.pixelSize = frame.image.size();
            frame.signature = FrameSignature{quint64(i) * 0x9E3779B97F4A7C15ull};
            frame.displayName = QStringLiteral("screen");
            frame.context.appBundleIdentifier = QStringLiteral("org.example.OldEditor");
            frame.context.appName = QStringLiteral("Old Editor");
            frame.context.windowTitle = QStringLiteral("notes %1").arg(i + 1);
            store.persistFrame(frame);
        }
        store.shutdown();
        std::printf("%d frames added, captured %d days ago\n", count, days);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "old_frames: %s\n", error.what());
        return 1;
    }
    return 0;
}
