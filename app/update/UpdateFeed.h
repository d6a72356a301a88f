#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVersionNumber>
#include <optional>

namespace pastframe {

// One offered version in the update feed: an RSS <item> with <title>, <description> (release
// notes) and <enclosure url="..." version="1.2.0" edSignature="base64 of 64 bytes"/>.
struct UpdateItem {
    QVersionNumber version;
    QString displayVersion;
    QString releaseNotes;
    QUrl downloadURL;
    QByteArray signature;
};

namespace UpdateFeed {
// The items the feed lists; items without a version, address or signature are left out.
QList<UpdateItem> parse(const QByteArray& xml);
// The newest item newer than `current`, if any.
std::optional<UpdateItem> newest(const QList<UpdateItem>& items, const QVersionNumber& current);
// True only when `signature` is a valid Ed25519 signature of `data` under `publicKeyBase64` (the
// 32 raw key bytes in base64).
bool verifySignature(const QByteArray& data, const QByteArray& signature, const QString& publicKeyBase64);
} // namespace UpdateFeed

} // namespace pastframe
