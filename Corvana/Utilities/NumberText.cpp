/*
 * Formats a double through snprintf into a 64-byte stack buffer. When the text does not fit, it
 * formats again into a heap buffer sized from the first call's count.
 */
#include "Utilities/NumberText.h"

#include <cstdio>

namespace NumberText {

QString formatted(const char* format, double value)
{
    char text[64];
    const int written = std::snprintf(text, sizeof text, format, value);
    // A negative count means snprintf failed; the result is then an empty string.
    if (written < 0)
        return QString();
    if (written < int(sizeof text))
        return QString::fromLatin1(text, written);
    QByteArray long_(written + 1, '\0');
    std::snprintf(long_.data(), long_.size(), format, value);
    return QString::fromLatin1(long_.constData(), written);
}

QString speed(double speed) { return formatted("%.1fx", speed); }

}
