/*
 * Turns numbers into the editor panels' fixed texts: percent and degrees go through
 * OverlayHTML::writtenInteger plus a suffix, the others through printf-style NumberText::formatted
 * patterns.
 */
#include "UI/Editor/EditorFormat.h"

#include "UI/Editor/OverlayHTML.h"
#include "Utilities/NumberText.h"

namespace EditorFormat {

QString percent(double fraction) { return QString::number(OverlayHTML::writtenInteger(fraction * 100)) + QLatin1Char('%'); }

QString degrees(double value) { return QString::number(OverlayHTML::writtenInteger(value)) + QChar(0x00B0); }

QString twoDecimals(double value) { return NumberText::formatted("%.2f", value); }

QString seconds(double value) { return NumberText::formatted("%.1fs", value); }

}
