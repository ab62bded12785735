#pragma once
#include <QString>

// Numbers written the way the C library's printf writes them: the decimal nearest to the binary
// value, a tie going to the even digit, so 0.25 with one decimal is "0.2" and 0.125 with two is
// "0.12" (QString::asprintf rounds such ties up instead). Every screen that shows these fixed
// formats goes through here, so the same value reads the same everywhere.
namespace NumberText {
// One double through a printf format holding a single floating-point conversion ("%.1fx").
QString formatted(const char* format, double value);
// A playback speed as the speed controls show it: "%.1fx" (1.25 → "1.2x").
QString speed(double speed);
}
