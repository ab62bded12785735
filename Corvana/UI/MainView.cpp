#include "UI/MainView.h"

#include "Platform/NotificationCenter.h"
#include "UI/NewWallpaperView.h"
#include "UI/Preferences/PreferencesWindow.h"

#include <QVBoxLayout>

MainView::MainView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new NewWallpaperView(this);
    layout->addWidget(m_content);
    // A request to show the settings opens them in their own window (one at most).
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("showPreferences"), this,
                                                    [](const Notification&) { PreferencesWindow::shared().show(); });
}
