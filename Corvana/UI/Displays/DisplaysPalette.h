#pragma once
#include <QColor>

// The system colours of the dark appearance that the Displays tab and its picker use beside the
// shared theme: purple for videos, blue in the fallback picture.
namespace DisplaysPalette {
inline QColor purple(double opacity) { return QColor(0xBF, 0x5A, 0xF2, qRound(255 * opacity)); }
inline QColor blue(double opacity) { return QColor(0x0A, 0x84, 0xFF, qRound(255 * opacity)); }
}
