#pragma once
// On Linux: keeps the OpenGL particle views (EffectMetalView) laid over each desktop window.
#include <QList>
#include <QPointer>
#include <QString>
#include <map>

class EffectMetalView;
class QObject;
class QWidget;
struct WallpaperProject;

// The live particle views over each display's desktop video: one transparent EffectMetalView per
// visible particle layer, above the video and below the overlay. Main thread only.
class MetalEffectsManager {
public:
    static MetalEffectsManager& shared();

    // Replaces the display's effect views with one per visible particle layer of `project`
    // (none without a project), each covering `container` and resizing with it, stacked right
    // above `aboveVideo` in layer order so that what lies above the video (the overlay) stays
    // above the particles. `player` is not used: particles run on their own clock.
    void install(const WallpaperProject* project, QWidget* container, QWidget* aboveVideo, QObject* player,
                 const QString& displayId);
    // Removes and forgets the display's effect views; a display without views is left alone.
    void teardown(const QString& displayId);

    // Pauses or resumes the views of every display, and those installed later, with the engine's
    // players (the last frame stays on screen).
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    // The views installed for a display, bottom to top.
    QList<EffectMetalView*> views(const QString& displayId) const;

private:
    MetalEffectsManager() = default;
    std::map<QString, QList<QPointer<EffectMetalView>>> m_hosting;
    bool m_paused = false;
};
