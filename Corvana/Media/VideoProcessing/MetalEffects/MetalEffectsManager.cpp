/*
 * Keeps, for each display, the effect views laid over its video. install replaces a display's
 * views with one view per visible particle layer, stacked in layer order just above the video
 * widget. teardown hides the views and schedules them for deletion. setPaused stores the flag for
 * later installs and passes it to every live view. Views are held through QPointer, so views
 * deleted elsewhere are skipped.
 */
#include "MetalEffectsManager.h"

#include "Media/VideoProcessing/MetalEffects/EffectMetalView.h"
#include "Models/WallpaperProject.h"
#include "Utilities/AppLog.h"

#include <QWidget>

namespace {
// Puts `widget` directly above `below`, a sibling of it; on top when `below` is not a sibling.
void stackAbove(QWidget* widget, QWidget* below)
{
    QWidget* parent = widget->parentWidget();
    if (!below || below->parentWidget() != parent) {
        widget->raise();
        return;
    }
    // Qt keeps children in stacking order, bottom first. With siblings video, overlay and below =
    // video, the walk passes video, skips the widget itself, and stacks the widget under overlay,
    // giving video, widget, overlay. If below is topmost, the widget is raised instead.
    bool passed = false;
    for (QObject* child : parent->children()) {
        auto* sibling = qobject_cast<QWidget*>(child);
        if (!sibling || sibling == widget || sibling->isWindow())
            continue;
        if (passed) {
            widget->stackUnder(sibling);
            return;
        }
        passed = sibling == below;
    }
    widget->raise();
}
}

MetalEffectsManager& MetalEffectsManager::shared()
{
    static MetalEffectsManager* instance = new MetalEffectsManager; // lives as long as the process
    return *instance;
}

void MetalEffectsManager::install(const WallpaperProject* project, QWidget* container, QWidget* aboveVideo,
                                  QObject* player, const QString& displayId)
{
    Q_UNUSED(player);
    // Tearing down first means the display's old views go away even when the project or container
    // is null.
    teardown(displayId);
    if (!project || !container)
        return;

    // Counts hidden particle layers too; the number is used only in the log line.
    long particleLayers = 0;
    QList<QPointer<EffectMetalView>> views;
    QWidget* below = aboveVideo;
    for (const EditorLayer& layer : project->layers) {
        const auto* particle = layer.as<EditorLayer::Particle>();
        if (!particle)
            continue;
        ++particleLayers;
        if (!layer.properties().isVisible)
            continue;
        auto* view = new EffectMetalView(container);
        view->renderer().config = particle->config;
        view->followParentSize();
        view->setPausedByOwner(m_paused);
        stackAbove(view, below);
        // Each new view becomes the anchor for the next, so the first layer ends up lowest.
        below = view;
        // A container that is not yet shown will show this child along with itself.
        if (container->isVisible())
            view->show();
        views.append(view);
    }
    // With no visible layers nothing is recorded, so the display has no entry.
    if (views.isEmpty())
        return;
    m_hosting[displayId] = views;
    AppLog::metal.info("MetalEffectsManager installed display=%{public}s particles=%ld", displayId, particleLayers);
}

void MetalEffectsManager::teardown(const QString& displayId)
{
    const auto it = m_hosting.find(displayId);
    if (it == m_hosting.end())
        return;
    for (const QPointer<EffectMetalView>& view : it->second) {
        // A QPointer reads as null once its view has been deleted elsewhere.
        if (!view)
            continue;
        view->hide();
        // Hiding removes the view from the screen at once, while deleteLater defers its
        // destruction to the event loop.
        view->deleteLater();
    }
    m_hosting.erase(it);
    AppLog::metal.info("MetalEffectsManager torn down display=%{public}s", displayId);
}

void MetalEffectsManager::setPaused(bool paused)
{
    m_paused = paused;
    for (const auto& [id, views] : m_hosting)
        for (const QPointer<EffectMetalView>& view : views)
            if (view)
                view->setPausedByOwner(paused);
}

QList<EffectMetalView*> MetalEffectsManager::views(const QString& displayId) const
{
    QList<EffectMetalView*> out;
    const auto it = m_hosting.find(displayId);
    if (it != m_hosting.end())
        for (const auto& v : it->second)
            if (v)
                out.append(v.data());
    return out;
}
