/*
 * Shows a wallpaper's versions as a horizontal strip of cards under a header with a Latest button
 * and a delete button. The three user actions go out through the Actions callbacks handed in, and
 * each is checked for emptiness before it is called. setVersions works out the active id and
 * orders the list newest first. It reuses the existing cards when their ids already match that
 * order, so repeated calls with the same list only move the check.
 */
#include "VersionsPicker.h"

#include "VersionThumbnailCard.h"
#include "Models/WallpaperVersion.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

VersionsPicker::VersionsPicker(Actions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(AppTheme::label(QStringLiteral("Versions"), AppTheme::font(12, QFont::Medium), RizodiTheme::textSecondary(), this));
    header->addStretch(1);
    m_latest = new QPushButton(QStringLiteral("Latest"), this);
    m_latest->setFlat(true);
    m_latest->setFont(AppTheme::font(10, QFont::Medium));
    m_latest->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,0.6); background: rgba(255,255,255,0.08);"
                                           " border-radius: 9px; padding: 3px 8px; }"));
    header->addWidget(m_latest);
    m_delete = new QToolButton(this);
    m_delete->setIcon(SymbolIcon::icon(QStringLiteral("trash"), QColor(255, 69, 58, 178)));
    m_delete->setFixedSize(22, 22);
    m_delete->setAutoRaise(true);
    m_delete->setToolTip(QStringLiteral("Delete selected version"));
    m_delete->setAccessibleName(QStringLiteral("Delete selected version"));
    header->addWidget(m_delete);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // No scroll bar takes space, so the height is one card plus 4 points.
    scroll->setFixedHeight(VersionThumbnailCard::cardSize().height() + 4);
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    m_strip = new QHBoxLayout(strip);
    m_strip->setContentsMargins(0, 0, 0, 0);
    m_strip->setSpacing(6);
    // The trailing stretch keeps the cards packed to the left; cards are inserted before it.
    m_strip->addStretch(1);
    scroll->setWidget(strip);
    column->addWidget(scroll);

    connect(m_latest, &QPushButton::clicked, this, [this] {
        if (m_actions.useLatest)
            m_actions.useLatest();
    });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (m_actions.remove)
            m_actions.remove();
    });
}

std::optional<QUuid> VersionsPicker::activeId(const QList<WallpaperVersion*>& versions, const std::optional<QUuid>& current,
                                              const std::optional<QUuid>& selected)
{
    // Precedence is the selection, then the current version, then the last version in the given
    // order rather than the sorted one. An empty list with neither id gives no active card.
    if (selected)
        return selected;
    if (current)
        return current;
    if (!versions.isEmpty())
        return versions.last()->id();
    return std::nullopt;
}

QList<WallpaperVersion*> VersionsPicker::sorted(const QList<WallpaperVersion*>& versions)
{
    QList<WallpaperVersion*> out = versions;
    std::stable_sort(out.begin(), out.end(), [](WallpaperVersion* a, WallpaperVersion* b) { return a->createdAt() > b->createdAt(); });
    return out;
}

void VersionsPicker::setVersions(const QList<WallpaperVersion*>& versions, const std::optional<QUuid>& currentVersionId,
                                 const std::optional<QUuid>& selectedVersionId)
{
    const std::optional<QUuid> active = activeId(versions, currentVersionId, selectedVersionId);
    const QList<WallpaperVersion*> order = sorted(versions);
    // Cards are rebuilt only when the list changes; a new selection only moves the check.
    bool same = order.size() == m_cards.size();
    // The lists count as the same only with equal length and the same id at every position, read
    // from each card's versionId property; a reorder or one changed id rebuilds every card.
    for (qsizetype i = 0; same && i < order.size(); ++i)
        same = m_cards[i]->property("versionId").toUuid() == order[i]->id();
    if (!same) {
        for (VersionThumbnailCard* card : std::as_const(m_cards))
            delete card;
        m_cards.clear();
        for (WallpaperVersion* v : order) {
            // Cards start inactive, and the loop below sets the check whichever branch ran. Each
            // card is parented to the strip widget, which the scroll area owns.
            auto* card = new VersionThumbnailCard(v, false, m_strip->parentWidget());
            const QUuid id = v->id();
            card->setProperty("versionId", id);
            // Only the id is captured, so a click does not reach through the version pointer.
            connect(card, &QAbstractButton::clicked, this, [this, id] {
                if (m_actions.select)
                    m_actions.select(id);
            });
            // count() - 1 is the index of the stretch, so each card lands just before it and the
            // sorted order runs left to right.
            m_strip->insertWidget(m_strip->count() - 1, card);
            m_cards.append(card);
        }
    }
    for (VersionThumbnailCard* card : std::as_const(m_cards))
        card->setActive(active && card->property("versionId").toUuid() == *active);
    // The whole picker is hidden when there are no versions.
    setVisible(!versions.isEmpty());
}
