#include "engine/OstrelSettings.h"
#include "engine/JsonSettingsFormat.h"
#include "engine/SafeguardNotices.h"
#include "engine/SettingsValueRules.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::LogCapture;
using pastframe::testing::TemporaryFolder;

namespace {

const QString kPrivacy = QStringLiteral("com.tovermil.Pastframe.privacy");

class OstrelSettingsTest : public ::testing::Test {
protected:
    QString path() const { return m_folder.filePath(QStringLiteral("config/%1.json").arg(m_fileName)); }

    // Writes the settings file as raw JSON text.
    void store(const QByteArray& json) {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    QByteArray storedBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QJsonObject storedObject() const { return QJsonDocument::fromJson(storedBytes()).object(); }

    std::unique_ptr<OstrelSettings> load() {
        return std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(path()));
    }

    TemporaryFolder m_folder;
    // QSettings caches a file in-process and notices outside edits only by size and time, so a
    // test that stores several contents in a row uses a new file for each.
    QString m_fileName = QStringLiteral("com.tovermil.Pastframe");
};

// A settings file as the program writes it from its first start on, with set-up done.
QJsonObject writtenByTheProgram() {
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("written.json"));
    OstrelSettings::fromFile(path, EarlierHistory::none)->setOnboardingCompleted(true);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QByteArray bytesValue(const QByteArray& data) {
    return "{\"$base64\":\"" + data.toBase64() + "\"}";
}

} // namespace

TEST_F(OstrelSettingsTest, EmptyStoreGivesDefaultsAndWritesNothing) {
    auto settings = load();
    EXPECT_FALSE(settings->includeCursor());
    EXPECT_EQ(settings->duplicateTolerance(), 4);
    EXPECT_FALSE(settings->onboardingCompleted());
    EXPECT_FALSE(settings->recordScreenEnabled());
    EXPECT_FALSE(settings->recordAudioEnabled());
    EXPECT_TRUE(settings->recordSystemAudio());
    EXPECT_TRUE(settings->recordMicrophone());
    EXPECT_EQ(settings->selectedMicrophoneDeviceUID(), std::nullopt);
    EXPECT_EQ(settings->transcriptionModel(), TranscriptionModel::englishBase);
    EXPECT_FALSE(settings->recordOnBattery());
    EXPECT_FALSE(settings->notifyWhenCapturePausesOnBattery());
    EXPECT_TRUE(settings->excludePrivateBrowsing());
    EXPECT_TRUE(settings->excludePasswordManagers());
    EXPECT_TRUE(settings->blacklistedBundleIdentifiers().isEmpty());
    EXPECT_EQ(settings->retentionPeriod(), OstrelRetentionPeriod::threeMonths);
    EXPECT_EQ(settings->timelineToggleShortcut(), KeyboardShortcutBinding::defaultBinding());
    EXPECT_FALSE(settings->requireBiometricUnlockForTimeline());
    settings.reset();
    EXPECT_FALSE(QFile::exists(path()));
}

// Each key read from a stored value: the value is taken only when it has the key's type, then
// clamped or checked; anything else gives the default.
TEST_F(OstrelSettingsTest, StoredValuesByTypeRule) {
    const QByteArray shortcut = R"({"keyCode":107,"modifierFlags":134217728,"keyDisplay":"K"})";
    const QByteArray shortcutWithoutDisplay = R"({"keyCode":107,"modifierFlags":134217728})";
    struct Case {
        const char* property;
        QByteArray stored; // JSON value text under the property's key
        QVariant expected;
    };
    const auto none = QVariant::fromValue(std::optional<QString>());
    const auto text = [](const char* t) { return QVariant::fromValue(std::optional<QString>(QString::fromUtf8(t))); };
    const auto set = [](QStringList members) {
        return QVariant::fromValue(QSet<QString>(members.begin(), members.end()));
    };
    const auto model = [](TranscriptionModel m) { return QVariant::fromValue(m); };
    const auto period = [](OstrelRetentionPeriod p) { return QVariant::fromValue(p); };
    const auto binding = [](KeyboardShortcutBinding b) { return QVariant::fromValue(b); };
    const Case cases[] = {
        {"includeCursor", "true", true},
        {"includeCursor", "1", true},
        {"includeCursor", "\"true\"", false},
        {"includeCursor", "2", false},
        {"onboardingCompleted", "true", true},
        {"onboardingCompleted", "\"yes\"", false},
        {"recordScreenEnabled", "true", true},
        {"recordScreenEnabled", "[true]", false},
        {"recordAudioEnabled", "true", true},
        {"recordAudioEnabled", bytesValue("true"), false},
        {"recordSystemAudio", "false", false},
        {"recordSystemAudio", "0", false},
        {"recordSystemAudio", "\"false\"", true},
        {"recordSystemAudio", "0.5", true},
        {"recordMicrophone", "false", false},
        {"recordMicrophone", "null", true},
        {"recordOnBattery", "true", true},
        {"recordOnBattery", "{}", false},
        {"notifyWhenCapturePausesOnBattery", "true", true},
        {"notifyWhenCapturePausesOnBattery", "\"1\"", false},
        {"excludePrivateBrowsing", "false", false},
        {"excludePrivateBrowsing", "-1", true},
        {"excludePasswordManagers", "false", false},
        {"excludePasswordManagers", "\"no\"", true},
        {"requireBiometricUnlockForTimeline", "true", true},
        {"requireBiometricUnlockForTimeline", "3", false},
        {"duplicateTolerance", "7", qint64(7)},
        {"duplicateTolerance", "40", qint64(16)},
        {"duplicateTolerance", "-3", qint64(0)},
        {"duplicateTolerance", "16", qint64(16)},
        {"duplicateTolerance", "9223372036854775807", qint64(16)},
        {"duplicateTolerance", "\"7\"", qint64(4)},
        {"duplicateTolerance", "7.5", qint64(4)},
        {"duplicateTolerance", "true", qint64(4)},
        {"selectedMicrophoneDeviceUID", "\"alsa_input.usb-mic\"", text("alsa_input.usb-mic")},
        {"selectedMicrophoneDeviceUID", "\"\"", text("")},
        {"selectedMicrophoneDeviceUID", "42", text("42")},
        {"selectedMicrophoneDeviceUID", "true", none},
        {"selectedMicrophoneDeviceUID", "[\"a\"]", none},
        {"transcriptionModel", "\"multilingualSmall\"", model(TranscriptionModel::multilingualSmall)},
        {"transcriptionModel", "\"openai_whisper-base\"", model(TranscriptionModel::englishBase)},
        {"transcriptionModel", "\"MultilingualSmall\"", model(TranscriptionModel::englishBase)},
        {"transcriptionModel", "3", model(TranscriptionModel::englishBase)},
        {"retentionPeriod", "\"oneYear\"", period(OstrelRetentionPeriod::oneYear)},
        {"retentionPeriod", "\"forever\"", period(OstrelRetentionPeriod::forever)},
        {"retentionPeriod", "\"twoWeeks\"", period(OstrelRetentionPeriod::threeMonths)},
        {"retentionPeriod", "1", period(OstrelRetentionPeriod::threeMonths)},
        {"blacklistedBundleIdentifiers", R"(["firefox","com.example.app"])", set({"firefox", "com.example.app"})},
        {"blacklistedBundleIdentifiers", R"(["com.example.app","com.example.app.WidgetExtension"])",
         set({"com.example.app"})},
        {"blacklistedBundleIdentifiers", R"(["firefox",5])", set({})},
        {"blacklistedBundleIdentifiers", R"("firefox")", set({})},
        {"timelineToggleShortcut", bytesValue(shortcut),
         binding({107, uint32_t(Qt::AltModifier), QStringLiteral("K")})},
        {"timelineToggleShortcut", bytesValue(shortcutWithoutDisplay),
         binding(KeyboardShortcutBinding::defaultBinding())},
        {"timelineToggleShortcut", bytesValue("not json"), binding(KeyboardShortcutBinding::defaultBinding())},
        // Right JSON, wrong type: a text is not byte data.
        {"timelineToggleShortcut",
         QJsonDocument(QJsonObject{{"v", QString::fromUtf8(shortcut)}})
             .toJson(QJsonDocument::Compact)
             .mid(5)
             .chopped(1),
         binding(KeyboardShortcutBinding::defaultBinding())},
    };
    int index = 0;
    for (const Case& c : cases) {
        m_fileName = QString::number(index++);
        store("{\"" + QByteArray(c.property) + "\":" + c.stored + "}");
        LogCapture quiet;
        auto settings = load();
        const QVariant actual = settings->property(c.property);
        ASSERT_TRUE(actual.isValid()) << c.property;
        EXPECT_EQ(actual, c.expected) << c.property << " stored as " << c.stored.toStdString();
    }
}

TEST_F(OstrelSettingsTest, LoadingWritesNothingBack) {
    const QByteArray contents = R"({
        "duplicateTolerance": 40,
        "blacklistedBundleIdentifiers": ["com.example.app", "com.example.app.WidgetExtension"],
        "retentionPeriod": "twoWeeks",
        "timelineToggleShortcut": {"$base64": "bm90IGpzb24="},
        "includeCursor": "yes",
        "somethingElse": [1, 2]
    })";
    store(contents);
    const auto modified = QFileInfo(path()).lastModified();
    LogCapture log;
    auto settings = load();
    EXPECT_EQ(settings->duplicateTolerance(), 16);
    EXPECT_EQ(settings->blacklistedBundleIdentifiers(), QSet<QString>{"com.example.app"});
    EXPECT_EQ(log.messages(kPrivacy), QStringList{"Removed 1 non-app exclusion identifiers from settings"});
    settings.reset();
    EXPECT_EQ(storedBytes(), contents);
    EXPECT_EQ(QFileInfo(path()).lastModified(), modified);
}

TEST_F(OstrelSettingsTest, EveryAssignmentIsWrittenAtOnceInItsStoredForm) {
    auto settings = load();
    settings->setDuplicateTolerance(40);
    settings->setRetentionPeriod(OstrelRetentionPeriod::oneYear);
    settings->setTranscriptionModel(TranscriptionModel::multilingualLargeV3);
    settings->setSelectedMicrophoneDeviceUID(QStringLiteral("alsa_input.usb-mic"));
    settings->setBlacklistedBundleIdentifiers(
        {"com.b.app", "com.a.app", "Zoom", QString::fromUtf8("\U0001F600app"), QString::fromUtf8("\uFF21app")});
    settings->setRecordScreenEnabled(true);
    settings->setTimelineToggleShortcut({0x6B, uint32_t(Qt::AltModifier), "K"});

    // Read the file as it is on disk, without the settings object.
    QJsonObject stored = storedObject();
    EXPECT_EQ(stored.value("duplicateTolerance"), QJsonValue(16));
    EXPECT_EQ(stored.value("retentionPeriod"), QJsonValue("oneYear"));
    EXPECT_EQ(stored.value("transcriptionModel"), QJsonValue("multilingualLargeV3"));
    EXPECT_EQ(stored.value("selectedMicrophoneDeviceUID"), QJsonValue("alsa_input.usb-mic"));
    EXPECT_EQ(stored.value("recordScreenEnabled"), QJsonValue(true));
    // Sorted by code point: U+FF21 comes before U+1F600, though its UTF-16 units sort after.
    EXPECT_EQ(stored.value("blacklistedBundleIdentifiers").toVariant().toStringList(),
              (QStringList{"Zoom", "com.a.app", "com.b.app", QString::fromUtf8("\uFF21app"),
                           QString::fromUtf8("\U0001F600app")}));
    const QByteArray shortcut = QByteArray::fromBase64(
        stored.value("timelineToggleShortcut").toObject().value("$base64").toString().toLatin1());
    EXPECT_EQ(shortcut, R"({"keyCode":107,"modifierFlags":134217728,"keyDisplay":"K"})");

    settings->setSelectedMicrophoneDeviceUID(std::nullopt);
    EXPECT_FALSE(storedObject().contains("selectedMicrophoneDeviceUID"));
}

TEST_F(OstrelSettingsTest, ValuesReadBackWithTheirTypes) {
    const KeyboardShortcutBinding shortcut{0xFFC2, uint32_t(Qt::MetaModifier | Qt::KeypadModifier), "F5"};
    {
        auto settings = load();
        settings->setIncludeCursor(true);
        settings->setDuplicateTolerance(9);
        settings->setOnboardingCompleted(true);
        settings->setRecordScreenEnabled(true);
        settings->setRecordAudioEnabled(true);
        settings->setRecordSystemAudio(false);
        settings->setRecordMicrophone(false);
        settings->setSelectedMicrophoneDeviceUID(QStringLiteral("42"));
        settings->setTranscriptionModel(TranscriptionModel::multilingualMedium);
        settings->setRecordOnBattery(true);
        settings->setNotifyWhenCapturePausesOnBattery(true);
        settings->setExcludePrivateBrowsing(false);
        settings->setExcludePasswordManagers(false);
        settings->setBlacklistedBundleIdentifiers({"firefox", "Slack"});
        settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
        settings->setTimelineToggleShortcut(shortcut);
        settings->setRequireBiometricUnlockForTimeline(true);
    }
    auto settings = load();
    EXPECT_TRUE(settings->includeCursor());
    EXPECT_EQ(settings->duplicateTolerance(), 9);
    EXPECT_TRUE(settings->onboardingCompleted());
    EXPECT_TRUE(settings->recordScreenEnabled());
    EXPECT_TRUE(settings->recordAudioEnabled());
    EXPECT_FALSE(settings->recordSystemAudio());
    EXPECT_FALSE(settings->recordMicrophone());
    EXPECT_EQ(settings->selectedMicrophoneDeviceUID(), QStringLiteral("42")); // stays a text
    EXPECT_EQ(settings->transcriptionModel(), TranscriptionModel::multilingualMedium);
    EXPECT_TRUE(settings->recordOnBattery());
    EXPECT_TRUE(settings->notifyWhenCapturePausesOnBattery());
    EXPECT_FALSE(settings->excludePrivateBrowsing());
    EXPECT_FALSE(settings->excludePasswordManagers());
    EXPECT_EQ(settings->blacklistedBundleIdentifiers(), (QSet<QString>{"firefox", "Slack"}));
    EXPECT_EQ(settings->retentionPeriod(), OstrelRetentionPeriod::forever);
    EXPECT_EQ(settings->timelineToggleShortcut(), shortcut);
    EXPECT_TRUE(settings->requireBiometricUnlockForTimeline());
}

TEST_F(OstrelSettingsTest, AssigningAnEqualValueStillNotifiesWritesAndLogs) {
    auto settings = load();
    QSignalSpy changed(settings.get(), &OstrelSettings::excludePasswordManagersChanged);
    LogCapture log;
    settings->setExcludePasswordManagers(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedObject().value("excludePasswordManagers"), QJsonValue(true));
    EXPECT_EQ(log.messages(kPrivacy), QStringList{"Block password managers set to true"});

    settings->setRequireBiometricUnlockForTimeline(false);
    EXPECT_EQ(log.messages(kPrivacy).last(),
              "Timeline lock (the account password before the timeline opens) turned off");
    EXPECT_EQ(storedObject().value("requireBiometricUnlockForTimeline"), QJsonValue(false));
}

TEST_F(OstrelSettingsTest, AddingExclusions) {
    auto settings = load();
    QSignalSpy changed(settings.get(), &OstrelSettings::blacklistedBundleIdentifiersChanged);
    {
        LogCapture log;
        settings->addExcludedBundleIdentifier("com.example.notes.WidgetExtension");
        EXPECT_EQ(log.messages(kPrivacy), QStringList{"Ignored an exclusion that names no application"});
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(QFile::exists(path()));

    settings->addExcludedBundleIdentifier("com.example.notes");
    settings->addExcludedBundleIdentifier("com.example.notes"); // already there: still written and notified
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(settings->blacklistedBundleIdentifiers(), QSet<QString>{"com.example.notes"});
    EXPECT_EQ(storedObject().value("blacklistedBundleIdentifiers").toVariant().toStringList(),
              QStringList{"com.example.notes"});
}

TEST_F(OstrelSettingsTest, EffectiveExclusionsAddPasswordManagersWhileOn) {
    auto settings = load();
    settings->setBlacklistedBundleIdentifiers({"Bitwarden", "com.example.notes"});
    EXPECT_EQ(settings->effectiveExcludedBundleIdentifiers().size(),
              OstrelSettings::builtInPasswordManagerBundleIdentifiers().size() + 1);
    EXPECT_TRUE(settings->effectiveExcludedBundleIdentifiers().contains("KeePassXC"));
    settings->setExcludePasswordManagers(false);
    EXPECT_EQ(settings->effectiveExcludedBundleIdentifiers(), (QSet<QString>{"Bitwarden", "com.example.notes"}));
}

TEST_F(OstrelSettingsTest, FilesAreOwnerOnly) {
    auto settings = load();
    settings->setIncludeCursor(true);
    const auto ownerGroupOther = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                 QFile::ExeOther;
    EXPECT_EQ(QFileInfo(path()).permissions() & ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFileInfo(QFileInfo(path()).absolutePath()).permissions() & ownerGroupOther,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A folder and a file made before the program kept them to itself are closed at the start, before
// anything is written.
TEST_F(OstrelSettingsTest, AnOpenFolderAndFileLeftFromBeforeBecomeOwnerOnlyAtTheStart) {
    store(R"({"includeCursor": true})");
    const QString folder = QFileInfo(path()).absolutePath();
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(folder, open | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(path(), open));
    const auto ownerGroupOther = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                 QFile::ExeOther;
    auto settings = load();
    EXPECT_TRUE(settings->includeCursor());
    EXPECT_EQ(QFileInfo(folder).permissions() & ownerGroupOther,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QFileInfo(path()).permissions() & ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner);
}

// QSettings never writes over a file it cannot parse, so an unreadable file would swallow every
// later change; it is moved aside instead.
TEST_F(OstrelSettingsTest, UnreadableFileIsKeptAsideAndNewSettingsSave) {
    store("{ this is not json");
    LogCapture quiet;
    auto settings = load();
    EXPECT_EQ(settings->duplicateTolerance(), 4);
    settings->setDuplicateTolerance(2);
    settings.reset();
    EXPECT_EQ(load()->duplicateTolerance(), 2);
    QFile aside(path() + ".unreadable");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{ this is not json");
}

TEST(JsonSettingsFormat, KeepsEachValuesType) {
    TemporaryFolder folder;
    const QString path = folder.filePath("typed.json");
    const QVariantList list{QStringLiteral("a"), qint64(2), true};
    {
        auto settings = JsonSettingsFormat::open(path);
        settings->setValue("bool", true);
        settings->setValue("integer", 7);
        settings->setValue("double", 2.5);
        settings->setValue("text", QStringLiteral("7"));
        settings->setValue("bytes", QByteArray("\x00\xff", 2));
        settings->setValue("texts", QStringList{"b", "a"});
        settings->setValue("list", list);
        settings->setValue("group/nested", QStringLiteral("x"));
        settings->sync();
        EXPECT_EQ(settings->status(), QSettings::NoError);
    }
    // Parse the file itself: QSettings would answer from its in-process cache.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QSettings::SettingsMap map;
    ASSERT_TRUE(JsonSettingsFormat::read(file, map));
    EXPECT_EQ(map.value("bool").typeId(), QMetaType::Bool);
    EXPECT_EQ(map.value("integer").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("integer").toLongLong(), 7);
    EXPECT_EQ(map.value("double").typeId(), QMetaType::Double);
    EXPECT_EQ(map.value("text").typeId(), QMetaType::QString);
    EXPECT_EQ(map.value("bytes").typeId(), QMetaType::QByteArray);
    EXPECT_EQ(map.value("bytes").toByteArray(), QByteArray("\x00\xff", 2));
    EXPECT_EQ(map.value("texts").toStringList(), (QStringList{"b", "a"}));
    EXPECT_EQ(map.value("list").toList(), list);
    EXPECT_EQ(map.value("group/nested").toString(), "x");
}

TEST(JsonSettingsFormat, RefusesTypesItCannotKeep) {
    TemporaryFolder folder;
    auto settings = JsonSettingsFormat::open(folder.filePath("typed.json"));
    settings->setValue("point", QPoint(1, 2));
    settings->sync();
    EXPECT_EQ(settings->status(), QSettings::AccessError);
}

// A hand edit with one mistake costs at most the member it is in: every other setting is read, a
// lost retention period or exclusion list is taken from the last good copy or waits for the user,
// and the file as it was stays for the user.
TEST_F(OstrelSettingsTest, AMistakeInTheFileCostsOnlyWhatItTouches) {
    const QByteArray good = R"({"onboardingCompleted": true, "includeCursor": true, "retentionPeriod": "forever",
 "blacklistedBundleIdentifiers": ["org.keepassxc.vault"]})";
    struct Case {
        const char* name;
        QByteArray damaged;
        bool keepLastGoodCopy;
        bool includeCursor;
        OstrelRetentionPeriod retention;
        bool retentionHeld;
        QSet<QString> excluded;
        bool exclusionsUnconfirmed;
        QStringList lost;
    };
    const QSet<QString> vault{QStringLiteral("vault.app")};
    const QSet<QString> both{QStringLiteral("vault.app"), QStringLiteral("org.keepassxc.vault")};
    const Case cases[] = {
        {"a comma before the closing brace",
         R"({"onboardingCompleted": true, "retentionPeriod": "forever", "blacklistedBundleIdentifiers": ["vault.app"],})",
         false,
         false,
         OstrelRetentionPeriod::forever,
         false,
         vault,
         false,
         {}},
        {"a comma inside the list",
         R"({"onboardingCompleted": true, "retentionPeriod": "forever", "blacklistedBundleIdentifiers": ["vault.app",]})",
         false,
         false,
         OstrelRetentionPeriod::forever,
         false,
         vault,
         false,
         {}},
        {"a missing comma between members",
         "{\"onboardingCompleted\": true\n\"includeCursor\": true,\n\"retentionPeriod\": \"oneYear\"}",
         false,
         true,
         OstrelRetentionPeriod::oneYear,
         false,
         {},
         false,
         {}},
        {"an unquoted period, with a last good copy",
         R"({"onboardingCompleted": true, "retentionPeriod": oneYear, "blacklistedBundleIdentifiers": ["vault.app"]})",
         true,
         true,
         OstrelRetentionPeriod::forever,
         true,
         both,
         false,
         {}},
        {"an unquoted period, no copy",
         R"({"onboardingCompleted": true, "retentionPeriod": oneYear, "blacklistedBundleIdentifiers": ["vault.app"]})",
         false,
         false,
         OstrelRetentionPeriod::threeMonths,
         true,
         vault,
         false,
         {QStringLiteral("retentionPeriod")}},
        {"a broken list, with a last good copy",
         R"({"onboardingCompleted": true, "retentionPeriod": "forever", "blacklistedBundleIdentifiers": ["vault.app}})",
         true,
         true,
         OstrelRetentionPeriod::forever,
         false,
         {QStringLiteral("org.keepassxc.vault")},
         false,
         {}},
        {"a broken list, no copy",
         R"({"onboardingCompleted": true, "retentionPeriod": "forever", "blacklistedBundleIdentifiers": ["vault.app}})",
         false,
         false,
         OstrelRetentionPeriod::forever,
         false,
         {},
         true,
         {QStringLiteral("blacklistedBundleIdentifiers")}},
        {"cut off in the middle",
         R"({"onboardingCompleted": true, "includeCursor": true, "retentionPeriod": "fore)",
         false,
         true,
         OstrelRetentionPeriod::threeMonths,
         true,
         {},
         false,
         {QStringLiteral("retentionPeriod")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fileName = QStringLiteral("case%1").arg(++n);
        if (c.keepLastGoodCopy) {
            store(good);
            OstrelSettings::fromFile(path(), EarlierHistory::none); // a clean start writes the rest, keeps the copy
        }
        store(c.damaged);
        LogCapture quiet;
        auto settings = OstrelSettings::fromFile(path(), EarlierHistory::none);
        EXPECT_TRUE(settings->onboardingCompleted()) << "onboarding does not come back";
        EXPECT_EQ(settings->includeCursor(), c.includeCursor);
        EXPECT_EQ(settings->retentionPeriod(), c.retention);
        EXPECT_EQ(settings->isRetentionHeld(), c.retentionHeld);
        EXPECT_EQ(settings->blacklistedBundleIdentifiers(), c.excluded);
        EXPECT_EQ(settings->areExcludedApplicationsUnconfirmed(), c.exclusionsUnconfirmed);
        ASSERT_TRUE(settings->fileDamage());
        EXPECT_EQ(settings->fileDamage()->lost, c.lost);
        EXPECT_TRUE(settings->fileDamage()->problem.contains(QStringLiteral("line")))
            << settings->fileDamage()->problem.toStdString();
        QFile aside(path() + ".unreadable");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.damaged);
    }
}

// What waits for the user keeps waiting after a restart, until the user sets it again.
TEST_F(OstrelSettingsTest, AHoldLastsAcrossRestartsUntilTheUserSetsTheSetting) {
    store(
        R"({"onboardingCompleted": true, "retentionPeriod": oneYear, "blacklistedBundleIdentifiers": ["vault.app"}})");
    {
        LogCapture quiet;
        auto settings = OstrelSettings::fromFile(path(), EarlierHistory::none);
        EXPECT_TRUE(settings->isRetentionHeld());
        EXPECT_TRUE(settings->areExcludedApplicationsUnconfirmed());
    }
    auto restarted = load();
    EXPECT_TRUE(restarted->isRetentionHeld());
    EXPECT_TRUE(restarted->areExcludedApplicationsUnconfirmed());
    QSignalSpy holds(restarted.get(), &OstrelSettings::holdsChanged);
    restarted->setRetentionPeriod(OstrelRetentionPeriod::oneYear);
    restarted->setBlacklistedBundleIdentifiers({QStringLiteral("vault.app")});
    EXPECT_EQ(holds.count(), 2);
    restarted.reset();
    auto confirmed = load();
    EXPECT_FALSE(confirmed->isRetentionHeld());
    EXPECT_FALSE(confirmed->areExcludedApplicationsUnconfirmed());
    EXPECT_FALSE(storedObject().contains(QStringLiteral("heldUntilConfirmed")));
}

// A period that names none is not taken for the default three months, which could delete what a
// longer period meant to keep; the file is left as it is until the user chooses.
TEST_F(OstrelSettingsTest, ARetentionPeriodThatNamesNoneHoldsRetention) {
    store(R"({"retentionPeriod": "forevr"})");
    auto settings = load();
    EXPECT_TRUE(settings->isRetentionHeld());
    EXPECT_EQ(storedObject().value("retentionPeriod").toString(), QStringLiteral("forevr"));
    settings->setRetentionPeriod(OstrelRetentionPeriod::sixMonths);
    EXPECT_FALSE(settings->isRetentionHeld());
}

// Only a first start with no history is a new install: then a missing, empty or ill-typed file, or
// one without a setting, is read by the type rules and nothing is made good. Beside a history the
// same file is a loss: the user is told, set-up counts as done, deleting waits for the user unless
// the file still says how long to keep history, and recording waits unless it still says which
// applications are excluded.
TEST_F(OstrelSettingsTest, ALostOrIllTypedFileIsANewInstallOnlyWithoutAHistory) {
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        SettingsFileDamage::Kind kind;
        // Beside a history; on a new install nothing waits.
        bool retentionHeld;
        bool exclusionsUnconfirmed;
    };
    const auto write = [](const QByteArray& contents) {
        return [contents](const QString& path) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(contents);
        };
    };
    const auto writtenWithout = [&](const char* key) {
        QJsonObject object = writtenByTheProgram();
        object.remove(QString::fromUtf8(key));
        return write(QJsonDocument(object).toJson());
    };
    using Kind = SettingsFileDamage::Kind;
    const Case cases[] = {
        {"no file", [](const QString&) {}, Kind::missing, true, true},
        {"an empty file", write("\n"), Kind::empty, true, true},
        {"an empty object", write("{}"), Kind::noSettings, true, true},
        {"a period of the wrong type",
         write(R"({"retentionPeriod": ["forever"], "includeCursor": true, "blacklistedBundleIdentifiers": []})"),
         Kind::wrongType, true, false},
        {"a period without a value",
         write(R"({"retentionPeriod": null, "includeCursor": true, "blacklistedBundleIdentifiers": []})"),
         Kind::wrongType, true, false},
        {"a file without the period", writtenWithout("retentionPeriod"), Kind::missingSettings, true, false},
        {"a file without the exclusions", writtenWithout("blacklistedBundleIdentifiers"), Kind::missingSettings, false,
         true},
        {"a file without the pointer setting", writtenWithout("includeCursor"), Kind::missingSettings, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const EarlierHistory history : {EarlierHistory::none, EarlierHistory::kept}) {
            const bool kept = history == EarlierHistory::kept;
            SCOPED_TRACE(std::string(c.name) + (kept ? ", beside a history" : ", a new install"));
            m_fileName = QStringLiteral("case%1").arg(++n);
            c.make(path());
            const bool fileSaysSetUpDone = storedObject().value("onboardingCompleted").toBool();
            LogCapture quiet;
            auto settings = OstrelSettings::fromFile(path(), history);
            EXPECT_EQ(settings->fileDamage().has_value(), kept);
            EXPECT_EQ(settings->onboardingCompleted(), kept || fileSaysSetUpDone)
                << "set-up is shown to a new install only";
            EXPECT_EQ(settings->isRetentionHeld(), kept && c.retentionHeld);
            EXPECT_EQ(settings->areExcludedApplicationsUnconfirmed(), kept && c.exclusionsUnconfirmed);
            if (!kept)
                continue;
            const SettingsFileDamage& damage = *settings->fileDamage();
            EXPECT_EQ(damage.kind, c.kind);
            EXPECT_EQ(damage.setUpTakenAsDone, !fileSaysSetUpDone);
            if (c.kind == Kind::wrongType) {
                EXPECT_TRUE(settings->includeCursor()) << "what could be read stays";
                EXPECT_TRUE(damage.lost.contains(QStringLiteral("retentionPeriod")));
                EXPECT_FALSE(damage.lost.contains(QStringLiteral("includeCursor")));
            }
            if (c.kind == Kind::missingSettings) {
                EXPECT_EQ(damage.lost.size(), 1) << damage.lost.join(u',').toStdString();
                EXPECT_TRUE(damage.problem.contains(damage.lost.value(0))) << damage.problem.toStdString();
                EXPECT_TRUE(damage.keptAt.isEmpty()) << "a file that reads is not moved aside";
            }
            settings.reset();
            auto next = OstrelSettings::fromFile(path(), EarlierHistory::kept);
            EXPECT_FALSE(next->fileDamage().has_value()) << "what was lost is written, and not lost again";
            EXPECT_EQ(next->isRetentionHeld(), c.retentionHeld) << "the hold is in the file";
            EXPECT_EQ(next->areExcludedApplicationsUnconfirmed(), c.exclusionsUnconfirmed);
        }
    }
}

// Earlier versions wrote only the settings the user changed, with the same defaults: such a file is
// read as it always was and completed at this start, quietly where a default loses nothing. Beside
// a history, though, a period or an exclusion list it does not hold cannot be told from one it
// lost: deleting or recording waits for the user, who is told, and the file is not marked as
// holding every setting (nor given the default) until the user has set it, so every start until
// then waits too. Once completed, a setting missing from the file was lost.
TEST_F(OstrelSettingsTest, AFileOfAnEarlierVersionIsCompletedQuietlyWhereItsDefaultsLoseNothing) {
    struct Case {
        const char* name;
        QByteArray file;
        EarlierHistory history;
        bool lastGoodCopy;
        bool retentionHeld;
        bool exclusionsUnconfirmed;
    };
    const QByteArray both = R"({"onboardingCompleted": true, "recordScreenEnabled": true, "retentionPeriod": "forever",
                                "blacklistedBundleIdentifiers": ["com.example.vault"]})";
    const QByteArray noPeriod =
        R"({"onboardingCompleted": true, "blacklistedBundleIdentifiers": ["com.example.vault"]})";
    const QByteArray noList = R"({"onboardingCompleted": true, "retentionPeriod": "forever"})";
    const QByteArray neither = R"({"onboardingCompleted": true, "recordScreenEnabled": true})";
    const Case cases[] = {
        {"the period and the list", both, EarlierHistory::kept, false, false, false},
        {"no period", noPeriod, EarlierHistory::kept, false, true, false},
        {"no list", noList, EarlierHistory::kept, false, false, true},
        {"neither", neither, EarlierHistory::kept, false, true, true},
        {"neither, with a last good copy", neither, EarlierHistory::kept, true, true, false},
        {"neither, no history", neither, EarlierHistory::none, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fileName = QStringLiteral("earlier%1").arg(++n);
        if (c.lastGoodCopy) {
            store(both);
            load(); // a clean start keeps the copy
        }
        store(c.file);
        const bool waits = c.retentionHeld || c.exclusionsUnconfirmed;
        LogCapture quiet;
        auto settings = OstrelSettings::fromFile(path(), c.history);
        EXPECT_TRUE(settings->onboardingCompleted());
        EXPECT_EQ(settings->isRetentionHeld(), c.retentionHeld);
        EXPECT_EQ(settings->areExcludedApplicationsUnconfirmed(), c.exclusionsUnconfirmed);
        EXPECT_EQ(settings->fileDamage().has_value(), waits) << "told only when something waits";
        if (waits) {
            ASSERT_TRUE(settings->fileDamage());
            const SettingsFileDamage& damage = *settings->fileDamage();
            EXPECT_EQ(damage.kind, SettingsFileDamage::Kind::unsaid);
            EXPECT_TRUE(damage.keptAt.isEmpty()) << "a file that reads stays where it is";
            EXPECT_FALSE(damage.setUpTakenAsDone);
            const UserNotice told = SafeguardNotices::settingsFileDamaged(
                damage, settings->isRetentionHeld(), settings->areExcludedApplicationsUnconfirmed());
            EXPECT_EQ(told.title, QStringLiteral("Settings are missing from Pastframe's file"));
            EXPECT_EQ(told.body.startsWith(QStringLiteral("Old history is not deleted until you choose")),
                      c.retentionHeld)
                << told.body.toStdString();
            EXPECT_EQ(told.body.contains(QStringLiteral("Settings, Storage")), c.retentionHeld);
            EXPECT_EQ(told.body.contains(QStringLiteral("Settings, Privacy")), c.exclusionsUnconfirmed);
            EXPECT_EQ(told.body.contains(QStringLiteral("from their last good copy")), c.lastGoodCopy)
                << told.body.toStdString();
        }
        if (c.lastGoodCopy) {
            EXPECT_EQ(settings->blacklistedBundleIdentifiers(), QSet<QString>{QStringLiteral("com.example.vault")});
        }
        settings.reset();

        const QJsonObject completed = storedObject();
        for (const QString& key : SettingsValueRules::alwaysWrittenKeys()) {
            const bool waitsForUser =
                (key == QStringLiteral("retentionPeriod") && c.retentionHeld && !c.lastGoodCopy) ||
                (key == QStringLiteral("blacklistedBundleIdentifiers") && c.exclusionsUnconfirmed);
            EXPECT_EQ(completed.contains(key), !waitsForUser) << key.toStdString();
        }
        EXPECT_EQ(completed.contains(QStringLiteral("everySettingWritten")), !waits || c.lastGoodCopy);

        auto next = OstrelSettings::fromFile(path(), EarlierHistory::kept);
        EXPECT_FALSE(next->fileDamage().has_value()) << "told once";
        EXPECT_EQ(next->isRetentionHeld(), c.retentionHeld) << "the next start waits still";
        EXPECT_EQ(next->areExcludedApplicationsUnconfirmed(), c.exclusionsUnconfirmed);
        next->setRetentionPeriod(OstrelRetentionPeriod::forever);
        next->setBlacklistedBundleIdentifiers({QStringLiteral("com.example.vault")});
        next.reset();
        const QJsonObject confirmed = storedObject();
        EXPECT_TRUE(confirmed.value(QStringLiteral("everySettingWritten")).toBool()) << "marked once the user answered";
        EXPECT_FALSE(confirmed.contains(QStringLiteral("heldUntilConfirmed")));
    }

    QJsonObject lostOne = storedObject();
    lostOne.remove(QStringLiteral("retentionPeriod"));
    m_fileName = QStringLiteral("completed");
    store(QJsonDocument(lostOne).toJson());
    LogCapture quiet;
    auto next = OstrelSettings::fromFile(path(), EarlierHistory::kept);
    ASSERT_TRUE(next->fileDamage().has_value());
    EXPECT_EQ(next->fileDamage()->kind, SettingsFileDamage::Kind::missingSettings);
    EXPECT_TRUE(next->isRetentionHeld());
}

// The program's own file cut short anywhere (a crash, a full disk, a copy cut short) lost what it
// lacks, whether the mark was read or not. Beside a history: what the last good copy holds comes
// from it; the retention period waits unless the file still holds it whole, and the exclusions
// wait unless the file or the copy holds them; the notice names what was lost, and the file is
// not marked as holding every setting while one waits.
TEST_F(OstrelSettingsTest, AFileCutShortAnywhereLostWhatItLacks) {
    m_fileName = QStringLiteral("own");
    {
        auto own = OstrelSettings::fromFile(path(), EarlierHistory::none);
        own->setOnboardingCompleted(true);
        own->setRecordScreenEnabled(true);
        own->setRetentionPeriod(OstrelRetentionPeriod::forever);
        own->setBlacklistedBundleIdentifiers({QStringLiteral("com.example.vault")});
    }
    const QByteArray whole = storedBytes();
    const QByteArray period = R"("retentionPeriod": "forever")";
    ASSERT_GE(whole.indexOf(period), 0) << whole.toStdString();
    const qsizetype periodEnds = whole.indexOf(period) + period.size();
    const qsizetype listEnds = whole.indexOf(']', whole.indexOf("com.example.vault")) + 1;
    const QByteArray mark = R"("everySettingWritten": true)";
    ASSERT_GE(whole.indexOf(mark), 0);
    const qsizetype markEnds = whole.indexOf(mark) + mark.size();
    ASSERT_TRUE(whole.endsWith("}\n"));

    // Every byte through the mark and the exclusion list; further on, every eighth and each side of
    // where the period ends. (The last byte is the line's end: without it the file reads whole.)
    QList<qsizetype> cuts;
    for (qsizetype cut = 1; cut < whole.size() - 1; ++cut)
        if (cut <= markEnds + 1 || cut % 8 == 0 || std::abs(cut - periodEnds) <= 1)
            cuts.append(cut);
    int n = 0;
    for (const bool withCopy : {false, true}) {
        for (const qsizetype cut : cuts) {
            if (withCopy && cut % 8 != 0 && std::abs(cut - periodEnds) > 1 && std::abs(cut - listEnds) > 1)
                continue;
            SCOPED_TRACE(
                QStringLiteral("cut after %1 bytes, %2").arg(cut).arg(withCopy ? "a copy" : "no copy").toStdString());
            m_fileName = QStringLiteral("cut%1").arg(++n);
            if (withCopy)
                QFile::copy(m_folder.filePath(QStringLiteral("config/own.json")), path() + ".last-good");
            store(whole.left(cut));
            std::unique_ptr<OstrelSettings> settings;
            {
                LogCapture quiet;
                settings = OstrelSettings::fromFile(path(), EarlierHistory::kept);
            }
            const bool periodRead = cut >= periodEnds;
            const bool listRead = cut >= listEnds;
            ASSERT_TRUE(settings->fileDamage());
            const SettingsFileDamage& damage = *settings->fileDamage();
            EXPECT_EQ(settings->isRetentionHeld(), !periodRead);
            EXPECT_EQ(settings->areExcludedApplicationsUnconfirmed(), !listRead && !withCopy);
            EXPECT_EQ(settings->blacklistedBundleIdentifiers().contains(QStringLiteral("com.example.vault")),
                      listRead || withCopy);
            EXPECT_TRUE(settings->onboardingCompleted());
            if (withCopy) {
                EXPECT_TRUE(damage.lost.isEmpty()) << damage.lost.join(u',').toStdString();
                EXPECT_TRUE(settings->recordScreenEnabled()) << "from the copy";
                EXPECT_EQ(settings->retentionPeriod(), OstrelRetentionPeriod::forever);
            } else if (damage.kind == SettingsFileDamage::Kind::mistake) {
                EXPECT_EQ(damage.lost.contains(QStringLiteral("retentionPeriod")), !periodRead);
                const UserNotice told = SafeguardNotices::settingsFileDamaged(
                    damage, settings->isRetentionHeld(), settings->areExcludedApplicationsUnconfirmed());
                // What to do first, however much was lost.
                EXPECT_EQ(told.body.startsWith(QStringLiteral("Old history is not deleted until you choose")),
                          !periodRead)
                    << told.body.toStdString();
                EXPECT_EQ(told.body.contains(QStringLiteral("Settings, Privacy")), !listRead)
                    << told.body.toStdString();
            } else {
                EXPECT_TRUE(damage.isWholeFileLost()) << "nothing of it read";
            }
            settings.reset();
            const QJsonObject rewritten = storedObject();
            const bool leftOut = !periodRead && !withCopy;
            EXPECT_EQ(rewritten.contains(QStringLiteral("retentionPeriod")), !leftOut);
            EXPECT_EQ(rewritten.contains(QStringLiteral("everySettingWritten")), !leftOut && (listRead || withCopy))
                << "not marked while a setting waits";
        }
    }
}

// A file in which nothing reads as a setting (written over, a crash's zeros, JSON that is no
// object, far too large) is lost whole, beside a history or not: it is kept aside as it was,
// nothing of it is taken for a setting, and new settings save. Beside a history deleting and
// recording wait as for a lost file; on a first start nothing waits.
TEST_F(OstrelSettingsTest, AFileWithNoSettingInItIsLostWholeAndKeptAside) {
    QByteArray randomBytes(4096, '\0');
    QRandomGenerator(57).fillRange(reinterpret_cast<quint32*>(randomBytes.data()), randomBytes.size() / 4);
    const struct {
        const char* name;
        QByteArray contents;
        const char* problem;
    } cases[] = {
        {"random bytes", randomBytes, "nothing in it reads as a setting"},
        {"zero bytes", QByteArray(4096, '\0'), "nothing in it reads as a setting"},
        {"100,000 nested brackets", QByteArray(100000, '['), "too deeply nested"},
        {"100,000 nested braces in a member", "{\"notes\": " + QByteArray(100000, '{'),
         "nothing in it reads as a setting"},
        {"a list", R"(["forever", "VaultTerm"])", "it holds a list, not settings"},
        {"a number", "42", "it holds a number, not settings"},
        {"a text", R"("retentionPeriod: forever")", "it holds a text, not settings"},
        {"2 MB", QByteArray(2 * 1024 * 1024, 'a'), "far larger than a settings file"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const EarlierHistory history : {EarlierHistory::none, EarlierHistory::kept}) {
            const bool kept = history == EarlierHistory::kept;
            SCOPED_TRACE(std::string(c.name) + (kept ? ", beside a history" : ", a first start"));
            m_fileName = QStringLiteral("garbled%1").arg(++n);
            store(c.contents);
            std::unique_ptr<OstrelSettings> settings;
            {
                LogCapture quiet;
                settings = OstrelSettings::fromFile(path(), history);
            }
            ASSERT_TRUE(settings->fileDamage());
            const SettingsFileDamage& damage = *settings->fileDamage();
            EXPECT_EQ(damage.kind, SettingsFileDamage::Kind::garbled);
            EXPECT_TRUE(damage.isWholeFileLost());
            EXPECT_TRUE(damage.problem.contains(QString::fromUtf8(c.problem))) << damage.problem.toStdString();
            EXPECT_TRUE(damage.recovered.isEmpty()) << damage.recovered.join(u',').toStdString();
            EXPECT_EQ(settings->onboardingCompleted(), kept);
            EXPECT_EQ(settings->isRetentionHeld(), kept);
            EXPECT_EQ(settings->areExcludedApplicationsUnconfirmed(), kept);
            EXPECT_EQ(settings->retentionPeriod(), OstrelRetentionPeriod::threeMonths);
            EXPECT_FALSE(damage.unsaved);
            const UserNotice told = SafeguardNotices::settingsFileDamaged(
                damage, settings->isRetentionHeld(), settings->areExcludedApplicationsUnconfirmed());
            EXPECT_TRUE(told.body.contains(QStringLiteral("back to their defaults"))) << told.body.toStdString();
            EXPECT_EQ(damage.keptAt, path() + ".unreadable");
            QFile aside(damage.keptAt);
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
            EXPECT_TRUE(aside.readAll() == c.contents) << "the file is kept as it was";
            settings->setIncludeCursor(true);
            settings.reset();
            EXPECT_TRUE(load()->includeCursor()) << "new settings save";
        }
    }
}

// The first start opens the history before set-up is done, and writes every setting; a user who
// leaves set-up unfinished meets it again at the next start, with nothing held and nothing
// reported lost.
TEST_F(OstrelSettingsTest, ASetUpLeftUnfinishedShowsAgainAtTheNextStart) {
    const std::pair<const char*, std::optional<QByteArray>> cases[] = {
        {"no file", std::nullopt}, {"an empty file", QByteArray("\n")}, {"an empty object", QByteArray("{}")}};
    int n = 0;
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        m_fileName = QStringLiteral("unfinished%1").arg(++n);
        if (contents) {
            QDir().mkpath(QFileInfo(path()).absolutePath());
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(*contents);
        }
        LogCapture log;
        auto first = OstrelSettings::fromFile(path(), EarlierHistory::none);
        EXPECT_FALSE(first->onboardingCompleted());
        first.reset();
        for (const QString& key : SettingsValueRules::alwaysWrittenKeys())
            EXPECT_TRUE(storedObject().contains(key)) << "a new install writes " << key.toStdString();
        auto next = OstrelSettings::fromFile(path(), EarlierHistory::kept);
        EXPECT_FALSE(next->fileDamage().has_value());
        EXPECT_FALSE(next->onboardingCompleted()) << "set-up is shown again";
        EXPECT_FALSE(next->isRetentionHeld());
        EXPECT_FALSE(next->areExcludedApplicationsUnconfirmed());
        EXPECT_TRUE(log.eventsThatMatter().isEmpty()) << log.eventsThatMatter().join(u'\n').toStdString();
    }
}

// A lost file with a last good copy beside it takes every setting from the copy; only the retention
// period waits, since the copy's might not be what the user chose last.
TEST_F(OstrelSettingsTest, ALostFileTakesTheLastGoodCopy) {
    store(R"({"onboardingCompleted": true, "recordScreenEnabled": true, "retentionPeriod": "forever",
 "blacklistedBundleIdentifiers": ["org.keepassxc.vault"]})");
    load(); // a clean start keeps the copy
    const auto asFolder = [this] {
        QFile::remove(path());
        QDir().mkdir(path());
    };
    const std::function<void()> losses[] = {[this] { QFile::remove(path()); }, [this] { store(""); }, asFolder};
    for (const auto& lose : losses) {
        lose();
        LogCapture quiet;
        auto settings = OstrelSettings::fromFile(path(), EarlierHistory::none);
        ASSERT_TRUE(settings->fileDamage());
        EXPECT_TRUE(settings->onboardingCompleted());
        EXPECT_TRUE(settings->recordScreenEnabled()) << "recording is not switched off";
        EXPECT_EQ(settings->retentionPeriod(), OstrelRetentionPeriod::forever);
        EXPECT_TRUE(settings->isRetentionHeld());
        EXPECT_EQ(settings->blacklistedBundleIdentifiers(), QSet<QString>{QStringLiteral("org.keepassxc.vault")});
        EXPECT_FALSE(settings->areExcludedApplicationsUnconfirmed());
        EXPECT_TRUE(settings->fileDamage()->fromLastGoodCopy.contains(QStringLiteral("recordScreenEnabled")));
        EXPECT_FALSE(settings->fileDamage()->unsaved);
        EXPECT_TRUE(QFileInfo(path()).isFile()) << "a folder in the file's place is moved aside";
        settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
        settings.reset();
        QDir(path() + ".unreadable").removeRecursively();
    }
}

// A change the file does not take holds for the run, is logged once without its value and is
// reported with the file and the reason; once the file can be written, the next change saves it
// too (QSettings keeps its first error for good, so that must not stop later reports or saves).
TEST_F(OstrelSettingsTest, AChangeTheFileDoesNotTakeIsReportedAndHoldsForTheRun) {
    struct Case {
        const char* name;
        QString file; // relative to the test's folder
        std::function<void(const QString& path)> block;
        std::function<void(const QString& path)> unblock;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in the file's place", QStringLiteral("one/settings.json"),
         [](const QString& path) {
             QFile::remove(path);
             QDir().mkpath(path);
         },
         [](const QString& path) { QDir().rmdir(path); }, "a folder stands in its place"},
        {"a file in the folder's place", QStringLiteral("two/settings.json"),
         [](const QString& path) {
             QDir(QFileInfo(path).absolutePath()).removeRecursively();
             QFile blocker(QFileInfo(path).absolutePath());
             blocker.open(QIODevice::WriteOnly);
         },
         [](const QString& path) { QFile::remove(QFileInfo(path).absolutePath()); }, "is a file, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = m_folder.filePath(c.file);
        auto settings = std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(file));
        settings->setIncludeCursor(true);
        c.block(file);
        QSignalSpy failed(settings.get(), &OstrelSettings::saveFailed);
        LogCapture log;
        settings->setRecordScreenEnabled(true);
        settings->setBlacklistedBundleIdentifiers({QStringLiteral("VaultTerm")});
        EXPECT_TRUE(settings->recordScreenEnabled()) << "the user's choice for this run";
        ASSERT_EQ(failed.count(), 2);
        const auto failure = failed.first().first().value<SettingsSaveFailure>();
        EXPECT_EQ(failure.path, file);
        EXPECT_EQ(failure.setting, QStringLiteral("recordScreenEnabled"));
        EXPECT_TRUE(failure.reason.contains(QString::fromUtf8(c.reason))) << failure.reason.toStdString();
        const QStringList said = log.messages(QStringLiteral("com.tovermil.Pastframe.app-lifecycle"));
        ASSERT_EQ(said.size(), 2) << said.join('\n').toStdString();
        EXPECT_TRUE(said.first().contains(file)) << said.first().toStdString();
        EXPECT_TRUE(said.first().contains(failure.reason)) << said.first().toStdString();
        EXPECT_FALSE(said.last().contains(QStringLiteral("VaultTerm"))) << "no value in the log";

        c.unblock(file);
        settings->setDuplicateTolerance(2);
        EXPECT_EQ(failed.count(), 2) << "saved once the file can be written";
        const std::optional<QSettings::SettingsMap> onDisk = JsonSettingsFormat::readFile(file);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->value("recordScreenEnabled"), QVariant(true)) << "the earlier change went with the later one";
        EXPECT_EQ(onDisk->value("blacklistedBundleIdentifiers").toStringList(), QStringList{"VaultTerm"});
        EXPECT_EQ(onDisk->value("duplicateTolerance"), QVariant(qint64(2)));
    }
}
