#pragma once
#include <QColor>

// What the Displays tab and its picker use beside the shared theme: the system's purple (videos)
// and blue (the fallback picture) of the dark appearance.
namespace DisplaysStyle {
inline QColor purple(double opacity) { return QColor(0xBF, 0x5A, 0xF2, qRound(255 * opacity)); }
inline QColor blue(double opacity) { return QColor(0x0A, 0x84, 0xFF, qRound(255 * opacity)); }
}
