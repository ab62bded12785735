#pragma once
#include <QString>

// The fixed number formats of the editor's panels.
namespace EditorFormat {
// The value × 100 truncated toward zero and "%" (0.756 → "75%"); a value that is not finite
// shows "0%", one beyond the 64-bit range is clamped.
QString percent(double fraction);
// The value truncated toward zero and "°" (−12.9 → "-12°"), with the same guards.
QString degrees(double value);
// "%.2f" (effect and particle values) and "%.1fs" (durations).
QString twoDecimals(double value);
QString seconds(double value);
}
