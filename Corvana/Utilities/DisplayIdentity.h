#pragma once
// The display-id rule, shared by the application and the screen-saver module (which includes this
// header without linking the application). Header-only on purpose; the X server's side (RandR
// monitors and their EDID) is in Platform/X11/X11Monitors.
#include <QByteArray>
#include <QRectF>
#include <QString>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdint>
#include <optional>

namespace DisplayIdentity {

// What the rule needs to know of one display.
struct ScreenDescription {
    std::optional<uint32_t> screenNumber; // from the monitor's EDID, when it has one
    QString localizedName;
    QRectF frame; // full frame in global coordinates
};

// A double in its shortest round-trip form, always with a decimal point: 0 → "0.0",
// 1920 → "1920.0", -0.5 → "-0.5".
inline QString formatCoordinate(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return QString::fromStdString(text);
}

// The screen number in decimal, else "fallback-<name>-<x>-<y>-<w>x<h>".
inline QString displayId(const ScreenDescription& screen)
{
    if (screen.screenNumber)
        return QString::number(*screen.screenNumber);
    return QStringLiteral("fallback-") + screen.localizedName + QLatin1Char('-') + formatCoordinate(screen.frame.x())
        + QLatin1Char('-') + formatCoordinate(screen.frame.y()) + QLatin1Char('-')
        + formatCoordinate(screen.frame.width()) + QLatin1Char('x') + formatCoordinate(screen.frame.height());
}

// The 32-bit display number of a monitor from its EDID block: FNV-1a over the vendor, product and
// serial bytes (offsets 8 to 15). Nothing for a block that is not an EDID.
inline std::optional<uint32_t> screenNumberFromEdid(const QByteArray& edid)
{
    static const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < 128 || std::memcmp(edid.constData(), header, 8) != 0)
        return std::nullopt;
    uint32_t hash = 2166136261u;
    for (int i = 8; i < 16; ++i) {
        hash ^= static_cast<unsigned char>(edid[i]);
        hash *= 16777619u;
    }
    return hash == 0 ? 1u : hash;
}
}
