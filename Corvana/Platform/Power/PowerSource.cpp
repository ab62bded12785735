/*
 * Answers whether the computer runs on battery by asking UPower over the system bus first and
 * falling back to a scan of the kernel's power-supply folders.
 */
#include "PowerSource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

namespace {
const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
// A daemon that does not answer must not hold the main thread for long.
constexpr int kCallTimeoutMs = 2000;

// A missing or unreadable file gives an empty string, which matches none of the values compared
// below.
QString readAttribute(const QString& folder, const char* name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).trimmed();
}
}

namespace PowerSource {

std::optional<bool> upowerOnBattery()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    // Each failed step returns nothing so the caller falls back: no bus, UPower not registered, no
    // reply within the timeout, or a value that is not a Boolean.
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
    if (!registered.isValid() || !registered.value())
        return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // Properties.Get takes the interface name, which equals the service name here, then the
    // property name.
    get << kService << QStringLiteral("OnBattery");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The reply wraps the property in a D-Bus variant, which must be unwrapped before its type is
    // checked.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

State stateFromSysfs(const QString& root)
{
    bool sawSupply = false;
    bool externalOnline = false;
    bool discharging = false;
    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        const QString folder = root + QLatin1Char('/') + entry;
        const QString type = readAttribute(folder, "type");
        if (type == QLatin1String("Battery")) {
            // Batteries of mice and keyboards say nothing about the computer's power.
            if (readAttribute(folder, "scope") == QLatin1String("Device"))
                continue;
            if (readAttribute(folder, "present") == QLatin1String("0"))
                continue;
            sawSupply = true;
            if (readAttribute(folder, "status") == QLatin1String("Discharging"))
                discharging = true;
        } else if (!type.isEmpty()) { // Mains, USB, UPS, Wireless
            sawSupply = true;
            if (readAttribute(folder, "online") == QLatin1String("1"))
                externalOnline = true;
        }
    }
    // No folders, or only peripheral or absent batteries, leave this unset, so a folder holding
    // just a mouse battery gives Unknown.
    if (!sawSupply)
        return State::Unknown;
    // Mains offline with a battery reporting "Charging" gives ExternalPower, while mains offline
    // with a battery reporting "Discharging" gives Battery.
    return externalOnline || !discharging ? State::ExternalPower : State::Battery;
}

bool isOnBattery(const QString& sysfsRoot)
{
    if (const std::optional<bool> onBattery = upowerOnBattery())
        return *onBattery;
    // Unknown counts as not on battery.
    return stateFromSysfs(sysfsRoot) == State::Battery;
}
}
