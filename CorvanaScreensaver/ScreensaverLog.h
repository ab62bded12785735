#pragma once
// The module's log: one line per event on standard error, "Screensaver: message", which the
// screen-saver daemon keeps with its own output.
#include <QString>
#include <cstdio>

namespace ScreensaverLog {
inline void line(const QString& message)
{
    const QByteArray text = QStringLiteral("Screensaver: %1\n").arg(message).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}
}
