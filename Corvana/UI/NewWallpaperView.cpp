#include "UI/NewWallpaperView.h"

#include "UI/Components/ComponentPainting.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverView.h"
#include "UI/Displays/DisplaysView.h"
#include "UI/Components/HomeButton.h"
#include "UI/Home/HomeView.h"
#include "UI/Preferences/PreferencesView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {
HomeButton::Look tabLook(bool selected)
{
    HomeButton::Look look;
    look.font = AppTheme::font(13, QFont::Medium);
    look.content = selected ? QColor(Qt::white) : AppTheme::white(0.6);
    look.fill = selected ? AppTheme::white(0.2) : QColor(Qt::transparent);
    look.shape = HomeButton::Shape::roundedRect;
    look.cornerRadius = 20;
    look.paddingH = 16;
    look.paddingV = 8;
    return look;
}

HomeButton::Look searchLook(bool open)
{
    HomeButton::Look look;
    look.symbol = QStringLiteral("magnifyingglass");
    look.symbolSize = 14;
    look.content = open ? QColor(Qt::white) : AppTheme::white(0.7);
    look.fill = open ? AppTheme::white(0.2) : QColor(Qt::transparent);
    look.shape = HomeButton::Shape::circle;
    look.paddingH = 8;
    look.paddingV = 8;
    return look;
}

// The capsule behind the bar: a translucent fill, a faint outline and a soft shadow.
class TabBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = QRectF(rect()).adjusted(10, 5, -10, -15);
        ComponentPainting::drawShadow(p, capsule, capsule.height() / 2, AppTheme::black(0.2), 10, QPointF(0, 5));
        QPainterPath path;
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.fillPath(path, QColor(40, 40, 44, 220));
        p.setPen(QPen(AppTheme::white(0.1), 1));
        p.drawPath(path);
    }
};
}

NewWallpaperView::NewWallpaperView(QWidget* parent)
    : QWidget(parent)
    , m_model(new NewWallpaperViewModel(this))
{
    setObjectName(QStringLiteral("NewWallpaperView"));
    m_bar = new TabBar(this);
    auto* row = new QHBoxLayout(m_bar);
    // The capsule's 6-point padding plus the room its shadow needs.
    row->setContentsMargins(10 + 6, 5 + 6, 10 + 6, 15 + 6);
    row->setSpacing(4);
    for (Tab tab : allTabs()) {
        auto* button = new HomeButton(rawValue(tab), tabLook(tab == Tab::home), m_bar);
        row->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { m_model->setSelectedTab(tab); });
        m_tabButtons.append(button);
    }
    m_searchButton = new HomeButton(QString(), searchLook(false), m_bar);
    m_searchButton->setAccessibleName(QStringLiteral("Search"));
    row->addWidget(m_searchButton);
    m_searchField = new QLineEdit(m_bar);
    m_searchField->setPlaceholderText(QStringLiteral("Search..."));
    m_searchField->setFixedWidth(150);
    m_searchField->setFrame(false);
    m_searchField->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; background: rgba(255,255,255,26); border-radius: 8px; padding: 4px 8px; }"));
    row->addWidget(m_searchField);
    connect(m_searchButton, &QAbstractButton::clicked, m_model, &NewWallpaperViewModel::toggleSearch);
    connect(m_searchField, &QLineEdit::textEdited, m_model, &NewWallpaperViewModel::setSearchText);
    connect(m_model, &NewWallpaperViewModel::searchTextChanged, this, [this](const QString& text) {
        if (m_searchField->text() != text)
            m_searchField->setText(text);
    });
    connect(m_model, &NewWallpaperViewModel::searchActiveChanged, this, &NewWallpaperView::updateBar);
    connect(m_model, &NewWallpaperViewModel::selectedTabChanged, this, &NewWallpaperView::showTab);
    showTab(m_model->selectedTab());
}

HomeButton* NewWallpaperView::tabButton(Tab tab) const { return m_tabButtons.value(allTabs().indexOf(tab)); }

void NewWallpaperView::showTab(Tab tab)
{
    if (m_content)
        delete m_content.data();
    switch (tab) {
    case Tab::home: m_content = new HomeView(m_model); break;
    case Tab::discover: m_content = new DiscoverView(m_model); break;
    case Tab::displays: m_content = new DisplaysView; break;
    case Tab::settings: m_content = new PreferencesView; break;
    }
    m_content->setParent(this);
    updateBar();
    m_content->setGeometry(contentRect());
    m_content->show();
}

void NewWallpaperView::updateBar()
{
    const QList<Tab> tabs = allTabs();
    for (qsizetype i = 0; i < m_tabButtons.size(); ++i)
        m_tabButtons[i]->setLook(tabLook(tabs[i] == m_model->selectedTab()));
    const bool search = m_model->showsSearchControls();
    m_searchButton->setLook(searchLook(m_model->isSearchActive()));
    m_searchButton->setVisible(search);
    m_searchField->setVisible(search && m_model->isSearchActive());
    placeBar();
}

void NewWallpaperView::placeBar()
{
    m_bar->adjustSize();
    const QSize size = m_bar->sizeHint();
    // 10 below the top edge and 20 from the right edge, counting the capsule, not its shadow room.
    m_bar->setGeometry(width() - 20 - size.width() + 10, 10 - 5, size.width(), size.height());
    m_bar->raise();
    // The settings' content starts below the capsule (its bottom is 15 + 6 above the bar's).
    if (auto* settings = qobject_cast<PreferencesView*>(m_content.data()))
        settings->keepContentBelow(m_bar->geometry().bottom() - (15 + 6) + 8);
}

void NewWallpaperView::resizeEvent(QResizeEvent*)
{
    placeBar();
    if (m_content)
        m_content->setGeometry(contentRect());
}

QRect NewWallpaperView::contentRect() const
{
    // The screens begin under the floating bar's capsule: nothing the user can press scrolls or
    // opens beneath it.
    const int top = m_bar->geometry().bottom() - 15 + 8;
    return QRect(0, top, width(), std::max(0, height() - top));
}

bool NewWallpaperView::event(QEvent* event)
{
    // A dialog or a file chooser over the window has just closed (the window is active again):
    // without a compositor the area it covered must be painted again at once. The window passes
    // its activation on to its children (the change of activation reaches only the window). An
    // update of this view alone would leave out its opaque children, the screens themselves.
    if (event->type() == QEvent::WindowActivate) {
        update();
        for (QWidget* child : findChildren<QWidget*>())
            if (child->isVisible() && !child->isWindow())
                child->update();
    }
    return QWidget::event(event);
}

void NewWallpaperView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}
