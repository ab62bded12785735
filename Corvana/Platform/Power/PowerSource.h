#pragma once
#include <QString>
#include <optional>

// Whether the computer runs on battery: UPower on the system bus when it is there, else the
// kernel's power-supply tree, else "on external power".
namespace PowerSource {

enum class State { Unknown, ExternalPower, Battery };

// UPower's "OnBattery" property; nothing when there is no system bus, no UPower on it, or no
// usable answer.
std::optional<bool> upowerOnBattery();

// The state read from a power-supply tree (one folder per supply with "type", "online",
// "status", "scope", "present"): any external supply online means external power; otherwise a
// present system battery that is discharging means battery; no supply at all is unknown.
State stateFromSysfs(const QString& root = QStringLiteral("/sys/class/power_supply"));

// UPower's answer when it has one, else the power-supply tree at `sysfsRoot`; unknown counts as
// external power.
bool isOnBattery(const QString& sysfsRoot = QStringLiteral("/sys/class/power_supply"));
}
