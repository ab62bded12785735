/*
 * Tests the typed settings accessors over a TempHome fixture. Each test writes raw values through
 * the shared UserDefaults store and reads them back through SettingsStore, checking that a value
 * of the wrong kind reads as the accessor's default instead of being converted. Other tests open a
 * second UserDefaults on the same file to check what reached disk, how a damaged file reads and is
 * rewritten, and that the key catalogue holds each key once. The fixture declares home before
 * defaults, so home is constructed before UserDefaults::standard() is called.
 */
#include "Platform/UserDefaults.h"
#include "Utilities/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

namespace {
class SettingsStoreTest : public ::testing::Test {
protected:
    TempHome home;
    UserDefaults& defaults = UserDefaults::standard();
};

struct BoolCase {
    const char* name;
    QVariant stored; // invalid: key missing
    bool expected;
};

// The integer cases show that a stored integer counts as a boolean, with 0 false and any nonzero
// value (1 or 2) true. Strings and byte arrays are the wrong kind and read as the default.
TEST_F(SettingsStoreTest, BooleanKeysFollowTheirKindAndDefault)
{
    // pauseOnBattery defaults to true, so each case shows whether the stored value was taken.
    const BoolCase cases[] = {
        {"missing", QVariant(), true},
        {"stored false", false, false},
        {"stored true", true, true},
        {"stored integer 0", QVariant::fromValue<qlonglong>(0), false},
        {"stored integer 1", QVariant::fromValue<qlonglong>(1), true},
        {"stored integer 2", QVariant::fromValue<qlonglong>(2), true},
        {"string saying false", QStringLiteral("false"), true},
        {"string saying no", QStringLiteral("NO"), true},
        {"data", QByteArray("0"), true},
    };
    // SCOPED_TRACE tags any failure with the case name, because every case writes the same key.
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting an invalid QVariant removes the key, as the table-key test below checks, so the
        // "missing" case really reads an absent key. Each later case overwrites the value left by
        // the one before it.
        defaults.set(QStringLiteral("settings.pause.battery"), c.stored);
        EXPECT_EQ(SettingsStore::pauseOnBattery(), c.expected);
    }
    // A string never counts, whatever it says, for a key whose default is false too.
    defaults.set(QStringLiteral("settings.video.setFirstFrameAsStatic"), QStringLiteral("true"));
    EXPECT_FALSE(SettingsStore::setFirstFrameAsStatic());
}

// Nothing is stored in the fresh home, so every accessor returns its built-in default.
TEST_F(SettingsStoreTest, DefaultsOfEveryAccessor)
{
    EXPECT_FALSE(SettingsStore::setFirstFrameAsStatic());
    EXPECT_FALSE(SettingsStore::disableAutoColorSampling());
    EXPECT_TRUE(SettingsStore::pauseOnBattery());
    EXPECT_TRUE(SettingsStore::pauseOnFullscreen());
    EXPECT_TRUE(SettingsStore::loadPauseBundles().isEmpty());
    EXPECT_FALSE(SettingsStore::slideshowEnabled());
    EXPECT_FALSE(SettingsStore::useLockScreen());
    EXPECT_TRUE(SettingsStore::automationEnabled());
    EXPECT_TRUE(SettingsStore::loadAutomationRules().isEmpty());
    EXPECT_EQ(SettingsStore::ollamaBaseURL(), QStringLiteral("http://localhost:11434"));
    EXPECT_TRUE(SettingsStore::ollamaSendScreenshot());
    EXPECT_TRUE(SettingsStore::slideshowOverlayEnabled());
    // EXPECT_DOUBLE_EQ allows the few units of rounding that a floating-point default can carry.
    EXPECT_DOUBLE_EQ(SettingsStore::slideshowOverlayOpacity(), 0.85);
    EXPECT_DOUBLE_EQ(SettingsStore::slideshowOverlayDuration(), 8.0);
    EXPECT_FALSE(SettingsStore::enableThreeJS());
    // Both the equality with the factory default and its display text are checked, so a change to
    // either one fails here.
    EXPECT_EQ(SettingsStore::hideWindowShortcut(), KeyboardShortcut::defaultHideWindow());
    EXPECT_EQ(SettingsStore::hideWindowShortcut().displayString(), QStringLiteral("Ctrl+Shift+D"));
}

TEST_F(SettingsStoreTest, NumbersStringsAndLists)
{
    // A stored integer converts to a double (1 becomes 1.0). A string that looks like a number
    // does not convert: "0.3" reads as the default 0.85.
    defaults.set(QStringLiteral("settings.slideshow.overlayOpacity"), QVariant::fromValue<qlonglong>(1));
    EXPECT_DOUBLE_EQ(SettingsStore::slideshowOverlayOpacity(), 1.0);
    defaults.set(QStringLiteral("settings.slideshow.overlayOpacity"), QStringLiteral("0.3"));
    EXPECT_DOUBLE_EQ(SettingsStore::slideshowOverlayOpacity(), 0.85);

    defaults.set(QStringLiteral("settings.ollama.baseURL"), QStringLiteral("http://10.0.0.2:1"));
    EXPECT_EQ(SettingsStore::ollamaBaseURL(), QStringLiteral("http://10.0.0.2:1"));
    // A byte array is not accepted for a string key and falls back to the default address.
    defaults.set(QStringLiteral("settings.ollama.baseURL"), QByteArray("bytes"));
    EXPECT_EQ(SettingsStore::ollamaBaseURL(), QStringLiteral("http://localhost:11434"));

    defaults.set(QStringLiteral("settings.automation.pauseBundles"),
                 QVariantList{QStringLiteral("org.a"), QStringLiteral("org.b")});
    EXPECT_EQ(SettingsStore::loadPauseBundles(), (QStringList{QStringLiteral("org.a"), QStringLiteral("org.b")}));
    // A single non-string element rejects the whole list. The list is not filtered, so the two
    // valid names are not returned either.
    defaults.set(QStringLiteral("settings.automation.pauseBundles"),
                 QVariantList{QStringLiteral("org.a"), QStringLiteral("org.b"), QVariant::fromValue<qlonglong>(3)});
    EXPECT_TRUE(SettingsStore::loadPauseBundles().isEmpty());
    // A bare string is not read as a one-element list.
    defaults.set(QStringLiteral("settings.automation.pauseBundles"), QStringLiteral("org.a"));
    EXPECT_TRUE(SettingsStore::loadPauseBundles().isEmpty());
}

TEST_F(SettingsStoreTest, ShortcutRoundTripAndFallback)
{
    // The shortcut is built from a key and modifier names. Writing it and reading it back must
    // give an equal value.
    const KeyboardShortcut custom{QStringLiteral("h"), {QStringLiteral("option"), QStringLiteral("control")}};
    SettingsStore::setHideWindowShortcut(custom);
    EXPECT_EQ(SettingsStore::hideWindowShortcut(), custom);

    // The stored form is JSON held as data. An object missing fields, an array and non-JSON bytes
    // each fall back to the default. The bad bytes are streamed into the failure message.
    for (const QByteArray& bad : {QByteArray("{\"key\":\"h\"}"), QByteArray("[1,2]"), QByteArray("garbage")}) {
        defaults.set(QStringLiteral("settings.shortcuts.hideWindow"), bad);
        EXPECT_EQ(SettingsStore::hideWindowShortcut(), KeyboardShortcut::defaultHideWindow()) << bad.constData();
    }
    // Stored as a string rather than data: also the default.
    defaults.set(QStringLiteral("settings.shortcuts.hideWindow"), QString::fromLatin1(custom.toJson()));
    EXPECT_EQ(SettingsStore::hideWindowShortcut(), KeyboardShortcut::defaultHideWindow());
}

TEST_F(SettingsStoreTest, AutomationRulesAllOrNothing)
{
    // preferredTitle is present in the JSON, yet it reads back empty. The loader does not take
    // that field from this entry.
    const QByteArray good = "[{\"id\":\"6F1C2B8E-1111-4A4A-9C9C-0123456789AB\",\"bundleId\":\"org.game\","
                            "\"pauseOnActive\":true,\"preferredTitle\":\"ignored\"}]";
    defaults.set(QStringLiteral("settings.automation.rules"), good);
    const auto rules = SettingsStore::loadAutomationRules();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].bundleId, QStringLiteral("org.game"));
    EXPECT_TRUE(rules[0].pauseOnActive);
    EXPECT_FALSE(rules[0].preferredTitle.has_value());

    // The second entry has no pauseOnActive and repeats the first entry's id. The result is empty,
    // so the valid first entry is dropped along with it.
    const QByteArray oneBad = "[{\"id\":\"6F1C2B8E-1111-4A4A-9C9C-0123456789AB\",\"bundleId\":\"a\",\"pauseOnActive\":true},"
                              "{\"id\":\"6F1C2B8E-1111-4A4A-9C9C-0123456789AB\",\"bundleId\":\"b\"}]";
    defaults.set(QStringLiteral("settings.automation.rules"), oneBad);
    EXPECT_TRUE(SettingsStore::loadAutomationRules().isEmpty());
}

TEST_F(SettingsStoreTest, AerialAssetUuidIsCreatedOnceAndSurvivesRestart)
{
    // The first call creates and stores the value. It is a 36-character hyphenated UUID in upper
    // case that QUuid parses, and a second call returns the same stored value.
    const QString first = SettingsStore::aerialAssetUUID();
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_FALSE(QUuid::fromString(first).isNull());
    EXPECT_EQ(SettingsStore::aerialAssetUUID(), first);
    // A second store on the same file (a later run of the program) reads the same value.
    UserDefaults later(defaults.filePath());
    // value_or turns a missing key into an empty string, which cannot equal the 36-character
    // value.
    EXPECT_EQ(later.string(QStringLiteral("settings.aerial.assetUUID")).value_or(QString()), first);
}

TEST_F(SettingsStoreTest, DamagedFileReadsAsDefaultsAndIsRepairedByTheNextWrite)
{
    // Writing first makes sure the file exists before it is overwritten with broken JSON.
    defaults.set(QStringLiteral("settings.pause.battery"), false);
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ not json");
    file.close();
    UserDefaults reopened(defaults.filePath());
    // The unreadable file reads as holding no keys; it raises no error.
    EXPECT_FALSE(reopened.object(QStringLiteral("settings.pause.battery")).isValid());
    // The write succeeds over the damaged content, and the store opened next confirms that the
    // file parses again.
    EXPECT_TRUE(reopened.set(QStringLiteral("settings.pause.fullscreen"), false));
    UserDefaults again(defaults.filePath());
    EXPECT_EQ(again.object(QStringLiteral("settings.pause.fullscreen")), QVariant(false));
}

TEST_F(SettingsStoreTest, KindsSurviveTheFile)
{
    // One value of each kind goes in: bool, 64-bit integer, double, string, bytes with a zero
    // byte, and a mixed list.
    const QVariant values[] = {QVariant(true), QVariant::fromValue<qlonglong>(7), QVariant(2.5),
                               QVariant(QStringLiteral("text")), QVariant(QByteArray("\x00\x01", 2)),
                               QVariant(QVariantList{QStringLiteral("a"), 1.5})};
    int i = 0;
    for (const QVariant& v : values)
        defaults.set(QStringLiteral("k%1").arg(i++), v);
    UserDefaults reopened(defaults.filePath());
    i = 0;
    for (const QVariant& v : values) {
        const QVariant back = reopened.object(QStringLiteral("k%1").arg(i++));
        // Integers come back from the file as LongLong, so an Int would be expected as LongLong.
        // Every other kind must keep its exact type.
        EXPECT_EQ(back.typeId(), v.typeId() == QMetaType::Int ? QMetaType::LongLong : v.typeId());
        EXPECT_EQ(back, v);
    }
}

TEST_F(SettingsStoreTest, CatalogueHasEveryKeyOnce)
{
    QSet<QString> keys;
    // Each catalogue entry points to a spec whose key is Latin-1 text.
    for (const auto* spec : SettingsStore::catalogue())
        keys.insert(QString::fromLatin1(spec->key));
    // A duplicate key would collapse in the set and make it smaller than the catalogue.
    EXPECT_EQ(keys.size(), SettingsStore::catalogue().size());
    EXPECT_TRUE(keys.contains(QStringLiteral("settings.screensaver.mode")));
    EXPECT_TRUE(keys.contains(QStringLiteral("WallpaperManager.lastKnownAppVersion")));
    EXPECT_TRUE(keys.contains(QStringLiteral("settings.market.unlimitedUploadUsername")));
    EXPECT_TRUE(keys.contains(QStringLiteral("settings.market.unlimitedUploadEmail")));
}

TEST_F(SettingsStoreTest, KeysOfTheTableAreReadAndWrittenThroughIt)
{
    using namespace SettingsStore;
    EXPECT_EQ(keyName(Keys::lastKnownAppVersion), QStringLiteral("WallpaperManager.lastKnownAppVersion"));
    // storedString reports only what is stored and gives nullopt when the key is absent. It never
    // falls back to a default.
    EXPECT_EQ(storedString(Keys::lastKnownAppVersion), std::nullopt);
    EXPECT_TRUE(setValue(Keys::lastKnownAppVersion, QStringLiteral("1.0.0.7")));
    EXPECT_EQ(storedString(Keys::lastKnownAppVersion), std::optional<QString>(QStringLiteral("1.0.0.7")));
    // A fresh store on the same file shows the write reached disk under the key's full name.
    EXPECT_EQ(UserDefaults(defaults.filePath()).string(QStringLiteral("WallpaperManager.lastKnownAppVersion")),
              std::optional<QString>(QStringLiteral("1.0.0.7"))) << "on disk under the same name";
    EXPECT_TRUE(setValue(Keys::lastKnownAppVersion, QVariant()));
    EXPECT_EQ(storedString(Keys::lastKnownAppVersion), std::nullopt) << "an invalid value removes the key";

    // Defaults come from the table until a value is stored; a value of another kind reads as the default.
    EXPECT_EQ(stringValue(Keys::marketUnlimitedUploadUsername), QStringLiteral("corvana"));
    EXPECT_EQ(stringValue(Keys::marketUnlimitedUploadEmail), QStringLiteral("uploads@corvana.app"));
    EXPECT_TRUE(boolValue(Keys::memoryClearEnabled));
    // "no" is stored, but as a string it is the wrong kind for this key, so it still reads as the
    // default true. Only a real bool false changes the result.
    EXPECT_TRUE(setValue(Keys::memoryClearEnabled, QStringLiteral("no")));
    EXPECT_TRUE(boolValue(Keys::memoryClearEnabled));
    EXPECT_TRUE(setValue(Keys::memoryClearEnabled, false));
    EXPECT_FALSE(boolValue(Keys::memoryClearEnabled));
    // doubleValue takes a key name and a caller-supplied default, so an absent key reads as 0.
    // After the write, 1440.5 comes back unchanged.
    EXPECT_EQ(doubleValue(keyName(Keys::editorLastWidth), 0), 0);
    EXPECT_TRUE(setValue(Keys::editorLastWidth, 1440.5));
    EXPECT_EQ(doubleValue(keyName(Keys::editorLastWidth), 0), 1440.5);
}
}
