#include "UI/MainView.h"

#include "Platform/NotificationCenter.h"
#include "UI/NewWallpaperView.h"

#include <QVBoxLayout>

MainView::MainView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new NewWallpaperView(this);
    layout->addWidget(m_content);
    // The settings live in the main window's Settings tab; a request to show them brings this
    // window forward on that tab.
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("showPreferences"), this, [this](const Notification&) {
        NotificationCenter::defaultCenter().post(QStringLiteral("navigateToSettings"));
        window()->show();
        window()->raise();
        window()->activateWindow();
    });
}
