/*
 * Builds the category dialog: a header with two titles and a Close button, over a scrolling column
 * of painted rows, one for each name of AddWallpaperViewModel::popularCategories() in that order.
 * Clicking a row hands its name to the `choose` callback, when one was given, and then accepts the
 * dialog; Close rejects it. The rows and the close button are kept so that rows() and
 * closeButton() can hand them out.
 */
#include "PopularSitesView.h"

#include "AddWallpaperViewModel.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// One category: its name and an arrow, on a rounded control background.
class CategoryRow : public QAbstractButton {
public:
    // Only the text is set here and paintEvent draws it, so the name is also given as the
    // accessible name; the fixed 52-pixel height keeps every row the same.
    CategoryRow(const QString& name, QWidget* parent) : QAbstractButton(parent)
    {
        setText(name);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(128, 128, 128, 51), 1));
        p.setBrush(QColor(0x2A, 0x2A, 0x2C));
        // The half-pixel inset keeps the 1-pixel outline on whole pixels inside the widget instead
        // of half clipped at its edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setPen(Qt::white);
        p.setFont(AppTheme::font(13, QFont::DemiBold));
        // The text stops 48 pixels short of the right edge, which leaves room for the 22-pixel
        // arrow that starts 40 pixels from that edge, centred vertically.
        p.drawText(rect().adjusted(16, 0, -48, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        SymbolIcon::paint(p, QStringLiteral("arrow.right.circle"), QRectF(width() - 40, (height() - 22) / 2.0, 22, 22),
                          AppTheme::accent());
    }
};
}

PopularSitesView::PopularSitesView(std::function<void(const QString&)> choose, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Popular Categories"));
    setMinimumSize(500, 400);
    resize(600, 500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(AppTheme::label(QStringLiteral("Popular Categories"), AppTheme::font(17, QFont::DemiBold), Qt::white, header));
    titles->addWidget(AppTheme::label(QStringLiteral("Click any category to search wallpapers"), AppTheme::font(11),
                                      RizodiTheme::textSecondary(), header));
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), header);
    // Keeps the button from becoming the dialog's default when focused, so Return does not close
    // the sheet through it.
    close->setAutoDefault(false);
    ModernButtonStyle::apply(close, ModernButtonStyle::Style::secondary);
    m_close = close;
    headerRow->addWidget(close);
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(12);
    for (const QString& name : AddWallpaperViewModel::popularCategories()) {
        auto* row = new CategoryRow(name, list);
        // The name is captured by value, so each row's lambda reports its own category; choose
        // runs before accept() closes the dialog.
        connect(row, &QAbstractButton::clicked, this, [this, choose, name] {
            if (choose)
                choose(name);
            accept();
        });
        rows->addWidget(row);
        m_rows.append(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}
