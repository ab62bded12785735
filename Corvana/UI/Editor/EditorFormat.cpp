#include "UI/Editor/EditorFormat.h"

#include "UI/Editor/OverlayHTML.h"

namespace EditorFormat {

QString percent(double fraction) { return QString::number(OverlayHTML::writtenInteger(fraction * 100)) + QLatin1Char('%'); }

QString degrees(double value) { return QString::number(OverlayHTML::writtenInteger(value)) + QChar(0x00B0); }

QString twoDecimals(double value) { return QString::asprintf("%.2f", value); }

QString seconds(double value) { return QString::asprintf("%.1fs", value); }

}
