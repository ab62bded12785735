/*
 * Decides which project the wallpaper editor opens on and builds the window that hosts it.
 * projectFor uses the wallpaper's stored project when it decodes. Otherwise it builds a one-layer
 * project from the wallpaper's video, fitted to the canvas from the video's frame size, or from
 * its still image. The one-argument openEditorWindow resolves the project this way and hands it to
 * the two-argument overload. That overload builds a self-deleting top-level window, sized from
 * saved settings, holding a WallpaperEditorView, and centres it on the screen of the window that
 * was active.
 */
#include "UI/Home/EditorWindowOpening.h"

#include "Models/Wallpaper.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/Media/VideoReader.h"
#include "Services/WallpaperManager.h"
#include "Services/WallpaperProjects.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "Utilities/SettingsStore.h"

#include <QFileInfo>
#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace EditorWindowOpening {

std::optional<QUrl> videoURL(const Wallpaper& w)
{
    // A generated video wins over anything the image URL says.
    if (w.generatedVideoURL())
        return w.generatedVideoURL();
    if (isVideoURL(w.imageURL()))
        return w.localFileURL() ? *w.localFileURL() : w.imageURL();
    return std::nullopt;
}

LayerTransform calculateFillCanvasTransform(const QUrl& url)
{
    // A still picture is no video, though the decoder would read it as one frame.
    if (!url.isLocalFile() || ImageImport::canRead(url.toLocalFile()))
        return LayerTransform::identity();
    // Any failure to open the file, like a non-file URL above, yields the identity, so the layer
    // is left untransformed.
    auto reader = VideoReader::open(url.toLocalFile());
    if (!reader.ok())
        return LayerTransform::identity();
    // The transform is derived from the decoded frame's pixel size against the editor canvas size.
    return fillCanvasTransform(QSize((*reader)->width(), (*reader)->height()), canvasSize());
}

WallpaperProject projectFor(const Wallpaper& w)
{
    // A stored project that fails to decode is not an error: it falls through to the default
    // project built from the media.
    if (const auto data = w.projectData())
        if (auto stored = WallpaperProject::decode(*data); stored.ok())
            return stored.value();
    if (const auto video = videoURL(w))
        return oneLayerProject(w.title(), *video, true, calculateFillCanvasTransform(*video));
    // A still opens on its copy on disk when there is one; a remote one is fetched by the editor.
    const std::optional<QUrl> local = w.localFileURL();
    // The local copy is used only when it is a file URL naming an existing regular file; otherwise
    // the image URL is passed on as it is.
    const bool onDisk = local && local->isLocalFile() && QFileInfo(local->toLocalFile()).isFile();
    return oneLayerProject(w.title(), onDisk ? *local : w.imageURL(), false, LayerTransform::identity());
}

QSize contentSize()
{
    // The default of 0 makes an unset key read as 0, which the lines below treat as "use the
    // default size".
    auto read = [](const SettingsStore::KeySpec& key) { return SettingsStore::doubleValue(SettingsStore::keyName(key), 0); };
    const double w = read(SettingsStore::Keys::editorLastWidth);
    const double h = read(SettingsStore::Keys::editorLastHeight);
    // Unset keys give 1200 x 800. Saved values of 900 x 1000 give 1100 x 1000, because the width
    // is raised to the minimum.
    return {int(std::max(w == 0 ? 1200.0 : w, double(minimumSize.width()))),
            int(std::max(h == 0 ? 800.0 : h, double(minimumSize.height())))};
}

QWidget* openEditorWindow(Wallpaper* wallpaper)
{
    // A null wallpaper opens nothing and returns null, before projectFor would dereference it.
    if (!wallpaper)
        return nullptr;
    return openEditorWindow(wallpaper, projectFor(*wallpaper));
}

QWidget* openEditorWindow(Wallpaper* wallpaper, const WallpaperProject& project)
{
    if (!wallpaper)
        return nullptr;
    // The window has no parent, so it outlives whatever opened it; WA_DeleteOnClose below frees it
    // when the user closes it.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("WallpaperEditorWindow"));
    window->setWindowTitle(QStringLiteral("Wallpaper Editor"));
    window->setMinimumSize(minimumSize);
    window->resize(contentSize());
    // The wallpaper id and the layer count are recorded as dynamic properties on the window
    // object.
    window->setProperty("wallpaperId", wallpaper->id());
    window->setProperty("projectLayerCount", project.layers.size());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The editor view is parented to the window, so it is destroyed together with the window.
    layout->addWidget(new WallpaperEditorView(wallpaper->id(), project, WallpaperManager::shared().modelContext(), window));
    // On the monitor of the window it was opened from.
    QWidget* from = QApplication::activeWindow();
    // The window's screen is used when there is an active window that has one; otherwise the
    // primary screen. With no screen at all, the window keeps its default position.
    if (QScreen* screen = from && from->screen() ? from->screen() : QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    // Show, raise and activate, in that order, so the new window comes up in front with focus.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}
