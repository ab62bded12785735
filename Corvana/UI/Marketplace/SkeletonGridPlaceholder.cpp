/*
 * Paints nine fixed-height rounded cells in a three-column grid and sweeps one light gradient band
 * across all of them in step. A looping animation owned by the placeholder writes its progress
 * into m_phase and repaints every cell. Each cell reads that phase through its owner pointer when
 * it paints, so the cells hold no timing state of their own. The sweep runs only between the show
 * and hide events.
 */
#include "SkeletonGridPlaceholder.h"

#include "UI/Components/Theme.h"

#include <QGridLayout>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPainter>
#include <QVariantAnimation>

namespace {
// One cell: the surface colour in a rounded rectangle, with the shimmer band over it.
class SkeletonCell : public QWidget {
public:
    SkeletonCell(const SkeletonGridPlaceholder* owner, QWidget* parent) : QWidget(parent), m_owner(owner)
    {
        setFixedHeight(SkeletonGridPlaceholder::cellHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Lets the area outside the rounded corners show the parent instead of an opaque fill.
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(shape, RizodiTheme::surface());
        // A soft light band moving from left to right, the width of the cell.
        const double w = width();
        // Band position for width w: phase 0 puts the band at [-w, 0], wholly off the left; phase
        // 0.5 puts it at [0, w], with its brightest middle on the cell's centre; phase 1 puts it
        // at [w, 2w], off the right. Each loop therefore enters and leaves the cell.
        const double x = -w + 2 * w * m_owner->phase();
        QLinearGradient band(x, 0, x + w, 0);
        band.setColorAt(0, QColor(255, 255, 255, 0));
        band.setColorAt(0.5, AppTheme::white(0.08));
        band.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(shape, band);
    }

private:
    const SkeletonGridPlaceholder* m_owner;
};
}

AdaptiveGridLayout::Columns SkeletonGridPlaceholder::threeColumns() { return {10, 0, 12}; }

SkeletonGridPlaceholder::SkeletonGridPlaceholder(const AdaptiveGridLayout::Columns& columns, QWidget* parent)
    : QWidget(parent), m_sweep(new QVariantAnimation(this))
{
    // Three equal flexible columns: a grid whose minimum leaves room for exactly three.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(columns.spacing);
    grid->setVerticalSpacing(12);
    const int count = 3;
    for (int i = 0; i < cellCount; ++i) {
        auto* cell = new SkeletonCell(this, this);
        cell->setMinimumWidth(columns.minimum);
        // Row-major placement: cell 7 goes to row 7 / 3 = 2, column 7 % 3 = 1, and nine cells make
        // three full rows. Only the minimum and the spacing of columns are used; the column count
        // is fixed at three.
        grid->addWidget(cell, i / count, i % count);
        m_cells.append(cell);
    }
    for (int c = 0; c < count; ++c)
        grid->setColumnStretch(c, 1);
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(1.0);
    m_sweep->setDuration(1500);
    // A loop count of -1 repeats forever, so only hideEvent stops the sweep.
    m_sweep->setLoopCount(-1);
    m_sweep->setEasingCurve(QEasingCurve::Linear);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toDouble();
        for (QWidget* cell : std::as_const(m_cells))
            cell->update();
    });
}

bool SkeletonGridPlaceholder::isAnimating() const { return m_sweep->state() == QAbstractAnimation::Running; }

// start() restarts from phase 0 each time the placeholder is shown.
void SkeletonGridPlaceholder::showEvent(QShowEvent*) { m_sweep->start(); }
void SkeletonGridPlaceholder::hideEvent(QHideEvent*) { m_sweep->stop(); }
