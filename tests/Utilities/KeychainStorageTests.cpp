#include "Platform/SecretStore.h"
#include "Utilities/KeychainStorage.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

// These run against the session's real Secret Service (gnome-keyring, started unlocked by the
// headless wrapper). A fresh service name per test keeps them apart.
namespace {
QString freshService() { return QStringLiteral("Corvana-Test-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The headless wrapper always starts one; elsewhere these tests would touch the user's own keyring.
bool secretServiceRunning() { return !qEnvironmentVariableIsEmpty("CORVANA_HEADLESS_INNER"); }

TEST(KeychainStorage, StoreReplaceAndRemove)
{
    if (!secretServiceRunning())
        GTEST_SKIP() << "no secret service in this session (run under scripts/headless.sh)";
    const QString service = freshService();
    const QString account = QStringLiteral("accessToken");

    auto missing = KeychainStorage::data(account, service);
    ASSERT_TRUE(missing.ok()) << missing.error().description.toStdString();
    EXPECT_FALSE(missing->has_value()) << "an item never stored reads as nothing, without an error";

    ASSERT_TRUE(KeychainStorage::set("first\0token", account, service).ok());
    ASSERT_TRUE(KeychainStorage::set(QByteArray("second\x00\xff", 8), account, service).ok());
    auto stored = KeychainStorage::data(account, service);
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ(**stored, QByteArray("second\x00\xff", 8)) << "bytes survive, the second value replaces the first";

    // One item only: removing once leaves nothing behind.
    KeychainStorage::remove(account, service);
    auto after = KeychainStorage::data(account, service);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value());
    KeychainStorage::remove(account, service); // removing nothing is silent
}

TEST(KeychainStorage, SameAccountUnderTwoServicesIsTwoItems)
{
    if (!secretServiceRunning())
        GTEST_SKIP() << "no secret service in this session (run under scripts/headless.sh)";
    const QString a = freshService(), b = freshService();
    ASSERT_TRUE(KeychainStorage::set("A", QStringLiteral("accessToken"), a).ok());
    ASSERT_TRUE(KeychainStorage::set("B", QStringLiteral("accessToken"), b).ok());
    KeychainStorage::remove(QStringLiteral("accessToken"), a);
    EXPECT_FALSE(KeychainStorage::data(QStringLiteral("accessToken"), a)->has_value());
    EXPECT_EQ(KeychainStorage::data(QStringLiteral("accessToken"), b)->value_or(QByteArray()), QByteArray("B"));
    KeychainStorage::remove(QStringLiteral("accessToken"), b);
}

// Runs in a child process whose session bus does not exist (libsecret keeps its first
// connection for the life of a process, so this cannot share a process with the tests above).
TEST(KeychainStorage, NoServiceChild)
{
    if (qEnvironmentVariableIsEmpty("CORVANA_KEYCHAIN_CHILD"))
        GTEST_SKIP() << "runs only as the child of NoSecretServiceGivesADistinctErrorAndNothingInClear";
    auto set = KeychainStorage::set("session-token", QStringLiteral("accessToken"), QStringLiteral("Corvana-Marketplace"));
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().code, SecretStore::ServiceUnavailable) << set.error().description.toStdString();
    // The value lives on for this session only.
    auto read = KeychainStorage::data(QStringLiteral("accessToken"), QStringLiteral("Corvana-Marketplace"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->value_or(QByteArray()), QByteArray("session-token"));
    KeychainStorage::remove(QStringLiteral("accessToken"), QStringLiteral("Corvana-Marketplace"));
    auto gone = KeychainStorage::data(QStringLiteral("accessToken"), QStringLiteral("Corvana-Marketplace"));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, SecretStore::ServiceUnavailable);
}

TEST(KeychainStorage, NoSecretServiceGivesADistinctErrorAndNothingInClear)
{
    TempHome home;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANA_KEYCHAIN_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainStorage.NoServiceChild")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();

    // Nothing was written anywhere under the child's home.
    QStringList found;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("session-token"))
            found << f.fileName();
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(',').toStdString();
}
}
