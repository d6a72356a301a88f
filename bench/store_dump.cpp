// Developer tool for checking by hand what a history holds: opens the store of the data folder
// (or the one given) with the keyring's keys, as the program does, and writes every frame's
// picture as a PNG beside one line per frame (time, application, title, address, text) in
// frames.tsv. Run it in the same session (keyring) as the program that recorded, after it quit.
//
//   store_dump [--store DIR] OUTPUT_DIR
#include "engine/base/AppInfo.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QStringList>
#include <cstdio>

using namespace pastframe;

namespace {

QString oneLine(QString text) {
    return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QStringLiteral(" | "));
}

} // namespace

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
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: store_dump [--store DIR] OUTPUT_DIR\n");
        return 2;
    }
    const QDir output(arguments.first());
    if (!QDir().mkpath(output.path())) {
        std::fprintf(stderr, "store_dump: cannot create %s\n", qPrintable(output.path()));
        return 1;
    }
    try {
        auto keys = std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(),
                                                         AppInfo::bundleIdentifier());
        SQLiteFrameStore store(keys, options);
        const QList<MemoryFrame> frames = store.recentFrames(1'000'000);
        QFile index(output.filePath(QStringLiteral("frames.tsv")));
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "store_dump: cannot write %s\n", qPrintable(index.fileName()));
            return 1;
        }
        int pictures = 0;
        for (qsizetype i = frames.size() - 1; i >= 0; --i) {
            const MemoryFrame& frame = frames.at(i);
            const QString name = QStringLiteral("frame-%1").arg(frames.size() - 1 - i, 5, 10, QLatin1Char('0'));
            const std::optional<QByteArray> jpeg = store.thumbnailJPEG(frame.id);
            if (jpeg && QImage::fromData(*jpeg, "JPEG").save(output.filePath(name + QStringLiteral(".png"))))
                ++pictures;
            const QStringList fields = {
                name,
                QDateTime::fromMSecsSinceEpoch(qint64(secondsSince1970(frame.capturedAt) * 1000))
                    .toString(Qt::ISODateWithMs),
                frame.context.appBundleIdentifier.value_or(QString()),
                oneLine(frame.context.windowTitle.value_or(QString())),
                frame.context.browserURL.value_or(QString()),
                oneLine(frame.text)};
            index.write((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
        }
        store.shutdown();
        std::printf("%lld frames, %d pictures written to %s\n", qint64(frames.size()), pictures,
                    qPrintable(output.path()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store_dump: %s\n", error.what());
        return 1;
    }
    return 0;
}
