/*
 * Implements the settings window: a fixed-width sidebar of tab buttons on the left and a scroll
 * area on the right holding the selected tab's content. The selected tab lives in
 * PreferencesViewModel. A sidebar click sets it, and the model's selectedTabChanged signal runs
 * showSelectedTab, which rechecks the buttons and swaps in content freshly built by the matching
 * PreferencesTabs function. The sidebar buttons are kept in the same order as
 * PreferencesViewModel::tabs(), and every lookup by index relies on that. The model loads its data
 * on the first show, and tabColumn, divider and rowLabel are the building blocks the tab functions
 * share.
 */
#include "PreferencesView.h"

#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/ScrollBarStyle.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "Platform/Paths.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// One tab of the sidebar: its symbol and title on an accent-tinted rounded rectangle when selected.
class SidebarItem : public QPushButton {
public:
    // Checkable, so isChecked carries the selection that paintEvent draws. The fixed 34 px height
    // fixes where the icon and text land.
    SidebarItem(const QString& icon, const QString& title) : QPushButton(title), m_icon(icon)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(34);
        setFlat(true);
    }

protected:
    // Replaces QPushButton's painting entirely. A selected item gets a 30% accent rounded fill, a
    // white icon and a medium-weight title; the others get only a dimmed icon and text. At height
    // 34 the 16 px icon box starts at x 14, y 9. The text starts at x 42: a 12 px inset, a 20 px
    // icon slot and a 10 px gap.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        if (selected) {
            QColor fill = AppTheme::accent();
            fill.setAlphaF(0.3);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        SymbolIcon::paint(p, m_icon, QRectF(12 + 2, (height() - 16) / 2.0, 16, 16), selected ? QColor(Qt::white) : AppTheme::white(0.6));
        p.setFont(AppTheme::font(13, selected ? QFont::Medium : QFont::Normal));
        p.setPen(selected ? QColor(Qt::white) : AppTheme::white(0.8));
        p.drawText(QRectF(12 + 20 + 10, 0, width() - 44, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    // Symbol name passed to SymbolIcon::paint on every repaint.
    QString m_icon;
};
}

// The model is a child of the view, so it is destroyed with it.
PreferencesView::PreferencesView(QWidget* parent) : QWidget(parent), m_model(new PreferencesViewModel(this))
{
    setObjectName(QStringLiteral("PreferencesView"));
    setMinimumSize(750, 550);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar());
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area and the widget inside its viewport get the same grey. That way no strip
    // around short tab content shows a different colour.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:rgb(28,28,28);} QScrollArea>QWidget>QWidget{background:rgb(28,28,28);}")
                            + ScrollBarStyle::thinRules());
    // The scroll area sits in its own column layout. This lets keepContentBelow push it down with
    // a top margin while the sidebar stays at the top.
    m_contentColumn = new QVBoxLayout;
    m_contentColumn->setContentsMargins(0, 0, 0, 0);
    m_contentColumn->addWidget(m_scroll);
    row->addLayout(m_contentColumn, 1);
    connect(m_model, &PreferencesViewModel::selectedTabChanged, this, &PreferencesView::showSelectedTab);
    // The signal fires only on changes, so the initial tab is built here directly.
    showSelectedTab();
}

// Finds the tab's position in tabs(), which is also its button's position. value() gives null for
// a position the list lacks, and a tab missing from tabs() also gives null.
QAbstractButton* PreferencesView::sidebarButton(PreferencesViewModel::Tab tab) const
{
    const auto& tabs = PreferencesViewModel::tabs();
    for (int i = 0; i < tabs.size(); ++i)
        if (tabs[i].tab == tab)
            return m_sidebarButtons.value(i);
    return nullptr;
}

// parentY is in the parent's coordinates; subtracting the view's own y turns it into a top margin.
// For a bar ending at 52: a view at y 0 gets 52, a view at y 30 gets 22, and a view at y 60 gets 0
// after the clamp. The height is kept so a later move can recompute the margin.
void PreferencesView::keepContentBelow(int parentY)
{
    m_keepBelow = parentY;
    m_contentColumn->setContentsMargins(0, qMax(0, m_keepBelow - y()), 0, 0);
}

void PreferencesView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The move changed y(), so the same parent height now needs a different margin.
    keepContentBelow(m_keepBelow);
}

QWidget* PreferencesView::makeSidebar()
{
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("preferencesSidebar"));
    sidebar->setFixedWidth(180);
    // A plain QWidget paints a stylesheet background only with this attribute. Without it the
    // sidebar's dark fill would not appear.
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setStyleSheet(QStringLiteral("#preferencesSidebar{background:rgb(20,20,20);}"));
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 20, 16, 20);
    header->setSpacing(12);
    auto* icon = new QLabel;
    const QPixmap symbol(Paths::resourcesDir() + QStringLiteral("/Symbol.png"));
    // If the image cannot be loaded, the label stays empty but keeps its 48 px size, so the header
    // layout does not shift.
    if (!symbol.isNull())
        icon->setPixmap(symbol.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(48, 48);
    header->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(AppTheme::label(QStringLiteral("Corvana"), AppTheme::font(14, QFont::DemiBold), Qt::white));
    names->addWidget(AppTheme::label(QStringLiteral("Settings"), AppTheme::font(11), AppTheme::white(0.5)));
    header->addLayout(names, 1);
    column->addLayout(header);

    auto* dividerHolder = new QHBoxLayout;
    dividerHolder->setContentsMargins(12, 0, 12, 0);
    dividerHolder->addWidget(PreferencesTabs::divider());
    column->addLayout(dividerHolder);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(8, 12, 8, 0);
    list->setSpacing(2);
    // One button per tabs() entry, appended in that order. Each is named "sidebar" plus its title,
    // for example sidebarAbout.
    for (const auto& info : PreferencesViewModel::tabs()) {
        auto* item = new SidebarItem(info.icon, info.title);
        item->setObjectName(QStringLiteral("sidebar") + info.title);
        item->setChecked(info.tab == m_model->selectedTab());
        // The tab is copied into a local so the lambda captures the value.
        const PreferencesViewModel::Tab tab = info.tab;
        connect(item, &QPushButton::clicked, this, [this, tab] {
            m_model->setSelectedTab(tab);
            // A click on the selected item keeps it selected (the button's own toggle undone).
            markSelectedItem();
        });
        m_sidebarButtons.append(item);
        list->addWidget(item);
    }
    column->addLayout(list);
    column->addStretch(1);
    QLabel* version = AppTheme::label(QStringLiteral("Version ") + PreferencesViewModel::shortVersion(), AppTheme::font(10), AppTheme::white(0.3));
    version->setContentsMargins(16, 0, 16, 16);
    column->addWidget(version);
    return sidebar;
}

// Indexes m_sidebarButtons with tabs()' positions, relying on makeSidebar having built one button
// per entry in the same order. Exactly the button of the model's tab ends up checked.
void PreferencesView::markSelectedItem()
{
    const auto& tabs = PreferencesViewModel::tabs();
    for (int i = 0; i < tabs.size(); ++i)
        m_sidebarButtons[i]->setChecked(tabs[i].tab == m_model->selectedTab());
}

void PreferencesView::showSelectedTab()
{
    const auto& tabs = PreferencesViewModel::tabs();
    markSelectedItem();
    QWidget* content = nullptr;
    // Every Tab value has a case, so content is set before it is used below.
    switch (m_model->selectedTab()) {
    case PreferencesViewModel::Tab::general: content = PreferencesTabs::general(*m_model); break;
    case PreferencesViewModel::Tab::displays: content = PreferencesTabs::displays(*m_model); break;
    case PreferencesViewModel::Tab::integrations: content = PreferencesTabs::integrations(*m_model); break;
    case PreferencesViewModel::Tab::automation: content = PreferencesTabs::automation(*m_model); break;
    case PreferencesViewModel::Tab::about: content = PreferencesTabs::about(*m_model); break;
    }
    // Indexes tabs() by the enum's integer value, so tabs() must list the tabs in enum order. The
    // result is a name such as tabGeneral.
    content->setObjectName(QStringLiteral("tab") + tabs[int(m_model->selectedTab())].title);
    // takeWidget hands back the previous content without deleting it. Deleting it here frees the
    // old tab together with its model connections. On the first call there is no widget, and
    // deleting null does nothing.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    m_content = content;
}

void PreferencesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loaded once per view: the first time it shows.
    if (!m_appeared) {
        m_appeared = true;
        // appear loads the wallpaper preferences, starts a model refresh and subscribes to sign-in
        // changes.
        m_model->appear();
    }
}

// Paints black everywhere first. The following fill covers everything from the scroll area's left
// edge down to the bottom, including the top margin that keepContentBelow adds.
void PreferencesView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The content area's grey also fills the clearance above it.
    p.fillRect(QRect(QPoint(m_scroll->geometry().left(), 0), QPoint(width(), height())), QColor(28, 28, 28));
}

// ---- Shared pieces ---------------------------------------------------------------------------

QWidget* PreferencesTabs::tabColumn(const QList<QWidget*>& groups)
{
    // Null entries are skipped, so callers may pass groups they chose not to build. The trailing
    // stretch keeps the groups packed at the top when the tab is shorter than the view.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 32, 24);
    layout->setSpacing(20);
    for (QWidget* group : groups)
        if (group)
            layout->addWidget(group);
    layout->addStretch(1);
    return column;
}

// A 1 px line of white at 10% opacity. The sidebar and the tabs use it as a separator.
QWidget* PreferencesTabs::divider()
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:rgba(255,255,255,0.1);border:none;"));
    return line;
}

// Title over an optional smaller, dimmer subtitle; an empty subtitle adds no second label.
QWidget* PreferencesTabs::rowLabel(const QString& title, const QString& subtitle)
{
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(AppTheme::label(title, AppTheme::font(13, QFont::Medium), Qt::white));
    if (!subtitle.isEmpty())
        v->addWidget(AppTheme::label(subtitle, AppTheme::font(11), AppTheme::white(0.5)));
    return box;
}
