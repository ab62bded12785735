#pragma once
#include "Models/HTMLElement.h"

#include <QList>
#include <QString>
#include <optional>

// The text form of the editor's overlay elements: a full-viewport wrapper div holding one
// absolutely positioned div per element. Written by buildOverlayHTML, read back by
// parseOverlayHTMLToElements; both are pure and work in time linear in the text.
namespace OverlayHTML {

// The reference box that percentages and viewport units are read against; also the box of a
// full-size element.
inline constexpr double referenceWidth = 1100;
inline constexpr double referenceHeight = 720;

// The wrapper's opening tag (without its line feed).
QString wrapperOpeningTag();

// A number as the overlay writes it: truncated toward zero, clamped to the 64-bit range; a value
// that is not finite is written 0.
qint64 writtenInteger(double value);

// The snippet as an element holds it: its div tags counted as the reader counts them, a "</div>"
// with no div of the snippet open gets a "<div>" before the snippet and a div left open gets a
// "</div>" after it, so the reader finds the element's own closing tag and keeps the whole
// snippet. A balanced snippet comes back unchanged; the snippet's own text is never altered.
QString balancedDivs(const QString& html);

// True for the element that stands for a whole page: at the origin, the reference box's size,
// unturned.
bool isFullSize(const HTMLElement& element);

// One element div: "<div style="position:absolute;left:…px;…">html</div>", the html balanced.
// A full-size element fills the overlay instead ("left:0px;top:0px;width:100%;height:100%", no
// transform), so the page it holds is laid out on the whole screen, its fixed and absolutely
// placed parts where they would be without the editor; it reads back as a full-size element.
QString elementDiv(const HTMLElement& element);
// The wrapper, a line feed, the element divs joined by line feeds, a line feed and "</div>".
QString buildOverlayHTML(const QList<HTMLElement>& elements);

// A decimal number as the reader accepts it ("12", "-3.5", ".5", "7."); none for anything else
// ("-", ".", "1.2.3", "--5").
std::optional<double> decimalNumber(const QString& text);

// A length of `property` in the style text: "px" as written, "%" of `reference`, "vw" of 1100,
// "vh" of 720, the first pattern that matches anywhere deciding; none when none matches; 0 when
// the number does not read.
std::optional<double> extractLength(const QString& style, const QString& property, double reference);

// The elements of overlay HTML: every div whose style says "position: absolute", with its inner
// HTML (nested divs kept whole; an unclosed one runs to the end of the text) and its box. Text
// without any such div becomes one full-size element holding the whole text. New ids.
QList<HTMLElement> parseOverlayHTMLToElements(const QString& html);

// True when the text holds at least one element div (what the reader would not wrap whole).
bool holdsElementDivs(const QString& html);

// True when the text is overlay HTML the editor wrote: it begins with the wrapper's opening tag
// (white space before it aside). Any other HTML is a page of its own.
bool isEditorOverlay(const QString& html);

// The element of a page of its own: full size, holding the page's text unchanged.
HTMLElement pageElement(const QUuid& id, const QString& html);

// The element "Add to Canvas" makes of a snippet (balanced): full size for "width:100vw",
// "height:100vh" or "justify-content: center" (letter case ignored), else 200 x 100 at (40, 40).
// New id.
HTMLElement newElement(const QString& html);

}
