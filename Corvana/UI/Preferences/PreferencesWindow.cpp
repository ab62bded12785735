/*
 * Keeps at most one settings window: a later show brings the existing one to the front, and only
 * once that window is gone does show build a new one around a fresh PreferencesView.
 */
#include "PreferencesWindow.h"

#include "PreferencesView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

PreferencesWindow& PreferencesWindow::shared()
{
    static PreferencesWindow* instance = new PreferencesWindow; // lives as long as the process
    return *instance;
}

void PreferencesWindow::show()
{
    // m_window is a QPointer and the window deletes itself on close (WA_DeleteOnClose), so after a
    // close this is null and the next call builds anew.
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("PreferencesWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Corvana Settings"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PreferencesView);
    window->setMinimumSize(750, 550);
    window->resize(820, 620);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
}
