/*
 * Builds a fixed-size, black, window-modal dialog for picking one wallpaper for a named screen.
 * The constructor stacks a header above a body. The header holds a title, the screen name and a
 * close button. The body is either a scrolling adaptive grid of DisplayWallpaperPickerItem tiles,
 * kept in m_items in list order, or, for an empty list, a message. The dialog applies nothing
 * itself: a tile click passes its Wallpaper to m_onSelect, and every way of rejecting the dialog,
 * the close button included, runs m_onDismiss through reject().
 */
#include "DisplayWallpaperPicker.h"

#include "Models/Wallpaper.h"
#include "UI/Components/ComponentPainting.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Displays/DisplayWallpaperPickerItem.h"
#include "UI/Displays/DisplaysStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using ComponentPainting::pixels;

namespace {
// A symbol-only button drawn without any frame.
class SymbolButton : public QAbstractButton {
public:
    // The button is a square whose side is the point size run through pixels() and truncated to
    // int, and the symbol is painted over all of it.
    SymbolButton(const QString& symbol, double pointSize, const QColor& color, QWidget* parent)
        : QAbstractButton(parent), m_symbol(symbol), m_color(color)
    {
        const int side = int(pixels(pointSize));
        setFixedSize(side, side);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Only the symbol is painted, with antialiasing; no frame, background or pressed look is
    // drawn, so the button looks the same in every state.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolIcon::paint(p, m_symbol, QRectF(rect()), m_color);
    }

private:
    QString m_symbol;
    QColor m_color;
};
}

// Either callback may be empty; the tile lambda and reject() both check before calling.
DisplayWallpaperPicker::DisplayWallpaperPicker(const QString& screenName, const QList<Wallpaper*>& wallpapers,
                                               Wallpaper* currentWallpaper, std::function<void(Wallpaper&)> onSelect,
                                               std::function<void()> onDismiss, const AdaptiveGridLayout::Columns& columns,
                                               QWidget* parent)
    : QDialog(parent), m_onSelect(std::move(onSelect)), m_onDismiss(std::move(onDismiss))
{
    setWindowTitle(QStringLiteral("Choose Wallpaper"));
    // Window-modal blocks input to the parent's window hierarchy, not to the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedSize(int(pixels(600)), int(pixels(500)));
    // The window is filled black from its palette; makeGrid sets the same black on the grid's
    // content widget.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader(screenName));
    // Exactly one body widget is added, chosen by whether the list is empty, with stretch 1 so it
    // takes all the height below the header.
    column->addWidget(wallpapers.isEmpty() ? makeEmptyMessage() : makeGrid(wallpapers, currentWallpaper, columns), 1);
}

// Two stacked labels on the left, a stretch, then the close button centred vertically on the
// right, all inset 24 through pixels() on every side.
QWidget* DisplayWallpaperPicker::makeHeader(const QString& screenName)
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    const int inset = int(pixels(24));
    row->setContentsMargins(inset, inset, inset, inset);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(int(pixels(4)));
    titles->addWidget(AppTheme::label(QStringLiteral("Choose Wallpaper"), AppTheme::font(22, QFont::Bold), Qt::white, header));
    titles->addWidget(AppTheme::label(QStringLiteral("for ") + screenName, AppTheme::font(14), AppTheme::white(0.6), header));
    row->addLayout(titles);
    row->addStretch(1);
    m_close = new SymbolButton(QStringLiteral("xmark.circle.fill"), 24, AppTheme::white(0.6), header);
    m_close->setAccessibleName(QStringLiteral("Close"));
    // The close button goes through the overridden reject(), so it behaves like Escape or closing
    // the window: m_onDismiss runs, then the dialog closes as rejected.
    connect(m_close, &QAbstractButton::clicked, this, &DisplayWallpaperPicker::reject);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    return header;
}

// An icon, a line of text and a wrapped hint, held in the vertical middle by a stretch above and
// below.
QWidget* DisplayWallpaperPicker::makeEmptyMessage()
{
    auto* empty = new QWidget(this);
    auto* column = new QVBoxLayout(empty);
    const int inset = int(pixels(40));
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(int(pixels(16)));
    column->addStretch(1);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("photo.on.rectangle.angled"), int(pixels(48)), AppTheme::white(0.3),
                                         devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    column->addWidget(AppTheme::label(QStringLiteral("No wallpapers in library"), AppTheme::font(16),
                                           AppTheme::white(0.6), empty, Qt::AlignCenter));
    auto* hint = AppTheme::label(QStringLiteral("Import or download wallpapers from the Home or Discover page"),
                                      AppTheme::font(13), AppTheme::white(0.4), empty, Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addStretch(1);
    return empty;
}

// With widgetResizable on and the horizontal bar always off, the content takes the viewport's
// width and the grid lays its columns out within it; only vertical scrolling remains.
QWidget* DisplayWallpaperPicker::makeGrid(const QList<Wallpaper*>& wallpapers, Wallpaper* currentWallpaper,
                                          const AdaptiveGridLayout::Columns& columns)
{
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::black);
    content->setPalette(palette);
    auto* grid = new AdaptiveGridLayout(columns, int(pixels(16)), content);
    const int inset = int(pixels(24));
    grid->setContentsMargins(inset, inset, inset, inset);
    for (Wallpaper* wallpaper : wallpapers) {
        // The current wallpaper is matched by id, not by pointer, so a different Wallpaper object
        // for the same entry is still marked; a null current wallpaper marks no tile.
        const bool selected = currentWallpaper && currentWallpaper->id() == wallpaper->id();
        // Each tile's callback captures the dialog and its own Wallpaper pointer and reads
        // m_onSelect at click time, so an empty callback makes clicks do nothing.
        auto* item = new DisplayWallpaperPickerItem(*wallpaper, selected, [this, wallpaper] {
            if (m_onSelect)
                m_onSelect(*wallpaper);
        }, content);
        grid->addWidget(item);
        // m_items keeps tiles in the order of the list; showsEmptyMessage() relies on it staying
        // empty exactly when the list was empty.
        m_items.append(item);
    }
    scroll->setWidget(content);
    return scroll;
}

// m_onDismiss runs before QDialog::reject(), while the dialog is still open; Escape, the window's
// close control and the close button all arrive here.
void DisplayWallpaperPicker::reject()
{
    if (m_onDismiss)
        m_onDismiss();
    QDialog::reject();
}
