/*
 * Builds the editor's top-level window: it sizes the window from the saved width and height, fills
 * it edge to edge with a WallpaperEditorView on the given project, centres it on a screen and
 * brings it to the front. The one-argument overload looks up the project through
 * WallpaperProjects::projectFor and then calls the two-argument one.
 */
#include "UI/Editor/EditorWindowOpening.h"

#include "Models/Wallpaper.h"
#include "Services/WallpaperManager.h"
#include "Services/WallpaperProjects.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "Utilities/SettingsStore.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace EditorWindowOpening {

QSize contentSize()
{
    auto read = [](const SettingsStore::KeySpec& key) { return SettingsStore::doubleValue(SettingsStore::keyName(key), 0); };
    const double w = read(SettingsStore::Keys::editorLastWidth);
    const double h = read(SettingsStore::Keys::editorLastHeight);
    // A stored 0 means unset and falls back to 1200 x 800, and every value, stored or default, is
    // raised to the minimum, so a saved 900 x 600 opens at 1100 x 720; fractions are truncated by
    // the int conversion.
    return {int(std::max(w == 0 ? 1200.0 : w, double(minimumSize.width()))),
            int(std::max(h == 0 ? 800.0 : h, double(minimumSize.height())))};
}

QWidget* openEditorWindow(Wallpaper* wallpaper)
{
    if (!wallpaper)
        return nullptr;
    return openEditorWindow(wallpaper, WallpaperProjects::projectFor(*wallpaper));
}

QWidget* openEditorWindow(Wallpaper* wallpaper, const WallpaperProject& project)
{
    if (!wallpaper)
        return nullptr;
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("WallpaperEditorWindow"));
    window->setWindowTitle(QStringLiteral("Wallpaper Editor"));
    window->setMinimumSize(minimumSize);
    window->resize(contentSize());
    // The wallpaper id and the project's layer count stay on the window as dynamic properties,
    // readable through QObject::property.
    window->setProperty("wallpaperId", wallpaper->id());
    window->setProperty("projectLayerCount", project.layers.size());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WallpaperEditorView(wallpaper->id(), project, WallpaperManager::shared().modelContext(), window));
    // On the monitor of the window it was opened from.
    QWidget* from = QApplication::activeWindow();
    // With no active window, or one without a screen, the primary screen is used; the window's
    // frame is centred on that screen's available area, not its full geometry.
    if (QScreen* screen = from && from->screen() ? from->screen() : QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}
