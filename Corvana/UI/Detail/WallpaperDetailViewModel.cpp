/*
 * Holds the detail pane's selected version, widgets setting, playback speed and pause and sync
 * state, and carries out the pane's actions through shared services: the video engine, the
 * assignment controller, the library, the apply service and the menu bridge. Rule functions take a
 * wallpaper and their inputs as arguments and return a choice of source, overlay or state; the
 * title, preview-source and video-URL rules are called without a model instance. Mutating slots
 * set a field, emit changed so the view redraws, and then push the change to the engine or to the
 * display assignments. The widgets setting and the selected version together decide which overlay
 * HTML the apply, reapply and sync paths send.
 */
#include "WallpaperDetailViewModel.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperProject.h"
#include "Models/WallpaperVersion.h"
#include "Platform/Store/ModelContext.h"
#include "Platform/Workspace.h"
#include "Services/AerialIntegrationService.h"
#include "Services/Library.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperManager.h"
#include "Services/WallpaperProjects.h"
#include "UI/Editor/EditorWindowOpening.h"
#include "Utilities/AppLog.h"
#include "Utilities/AppMenuBridge.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverStateWriter.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>

namespace {
// Returns the HTML of the first web layer, even an empty one. A project that fails to decode, or
// has no web layer, gives nullopt.
std::optional<QString> firstWebLayerHTML(const QByteArray& projectData)
{
    auto project = WallpaperProject::decode(projectData);
    if (!project.ok())
        return std::nullopt;
    for (const EditorLayer& layer : project->layers)
        if (const auto* web = layer.as<EditorLayer::Web>())
            return web->html;
    return std::nullopt;
}
}

WallpaperDetailViewModel::WallpaperDetailViewModel(Wallpaper* wallpaper, ModelContext* context, QObject* parent)
    : QObject(parent)
    , m_wallpaper(wallpaper)
    , m_context(context)
    , m_aerialInstalled(AerialIntegrationService::shared().detectInstallation().isInstalled)
{
    // Without a wallpaper, the widgets setting keeps its member default.
    if (wallpaper)
        m_showWidgets = displaysShowWidgets(*wallpaper, WallpaperAssignmentController::shared().assignments());
}

// MARK: - Rules

QString WallpaperDetailViewModel::formattedTitle(const QString& title)
{
    QString t = title;
    // A worked example: "wallhaven-abc_DEF.com" becomes "wallhaven abc DEF.com", then " abc DEF"
    // once ".com" and "wallhaven" are removed, and finally "Abc Def". Both removals are
    // case-sensitive.
    t.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    t.remove(QStringLiteral(".com")).remove(QStringLiteral("wallhaven"));
    QStringList words = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Each word keeps only its first character in upper case, so "iPHONE" becomes "Iphone".
    for (QString& w : words)
        w = w.left(1).toUpper() + w.mid(1).toLower();
    // Only spaces and tabs are trimmed: a line break at either end stays.
    QString joined = words.join(QLatin1Char(' '));
    // Spaces are already gone after the split and join, so this trim only matters for tabs. For
    // example, a word "\tfoo" ends up as "foo".
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0, end = joined.size();
    while (start < end && blank(joined.at(start)))
        ++start;
    while (end > start && blank(joined.at(end - 1)))
        --end;
    return joined.mid(start, end - start);
}

bool WallpaperDetailViewModel::isVideoURL(const QUrl& url) { return WallpaperProjects::isVideoURL(url); }

QUrl WallpaperDetailViewModel::previewSource(const Wallpaper& w)
{
    // The order of preference is a local, non-video preview file that exists on disk, then an
    // existing local file, then the preview URL as stored, and finally the image URL.
    if (const auto preview = w.previewURL(); preview && preview->isLocalFile() && !isVideoURL(*preview)
        && QFileInfo(preview->toLocalFile()).isFile())
        return *preview;
    if (const auto local = w.localFileURL(); local && local->isLocalFile() && QFileInfo(local->toLocalFile()).isFile())
        return *local;
    return w.previewURL().value_or(w.imageURL());
}

std::optional<QUrl> WallpaperDetailViewModel::videoURL(const Wallpaper& w)
{
    // The order of preference is a generated video, then a local file with a video URL, then a
    // video image URL.
    if (const auto generated = w.generatedVideoURL())
        return generated;
    if (const auto local = w.localFileURL(); local && isVideoURL(*local))
        return local;
    if (isVideoURL(w.imageURL()))
        return w.imageURL();
    return std::nullopt;
}

std::optional<QString> WallpaperDetailViewModel::overlayHTMLFor(const Wallpaper& w, const std::optional<QUuid>& selectedVersionId)
{
    const FoundOverlay found = findOverlay(w, selectedVersionId);
    // Each lookup is logged together with the step that found the overlay.
    AppLog::overlay.info(qPrintable(found.html ? QStringLiteral("using overlay from %1").arg(QLatin1String(found.source))
                                               : QStringLiteral("no overlay found on wallpaper")));
    return found.html;
}

WallpaperDetailViewModel::FoundOverlay WallpaperDetailViewModel::findOverlay(const Wallpaper& w,
                                                                             const std::optional<QUuid>& selectedVersionId)
{
    // The selected version is tried before the current one. Within each, decoded project HTML wins
    // over a non-empty overlayHTML field. A missing id or an unknown version skips its step, and a
    // selection equal to the current version simply finds the same result twice.
    const struct {
        std::optional<QUuid> id;
        const char* decoded;
        const char* field;
    } steps[] = {{selectedVersionId, "selected version (decoded)", "selected version (overlayHTML field)"},
                 {w.currentVersionId(), "current version (decoded)", "current version (overlayHTML field)"}};
    for (const auto& step : steps) {
        if (WallpaperVersion* v = versionWithId(w, step.id)) {
            if (auto html = firstWebLayerHTML(v->projectData()))
                return {html, step.decoded};
            if (const auto field = v->overlayHTML(); field && !field->isEmpty())
                return {field, step.field};
        }
    }
    // Falls back to the wallpaper's own project data only when neither version gives an overlay.
    if (const auto data = w.projectData())
        if (auto html = firstWebLayerHTML(*data))
            return {html, "wallpaper.projectData (decoded)"};
    return {};
}

// For example, rows off and shown for this wallpaper give true, rows that are all off give false,
// and no rows give true.
bool WallpaperDetailViewModel::displaysShowWidgets(const Wallpaper& w, const QList<ScreenAssignment*>& assignments)
{
    // A row shows its overlay, or the wallpaper's own when it records none, unless it records the
    // widgets switched off; on no display at all the switch keeps its default.
    bool switchedOff = false;
    for (const ScreenAssignment* a : assignments) {
        if (a->wallpaperId() != w.id())
            continue;
        // Any single row of this wallpaper that is not off is enough to return true.
        if (!ScreenAssignment::widgetsOff(a->overlayHTML()))
            return true;
        switchedOff = true;
    }
    return !switchedOff;
}

// This reports paused when the user paused the engine, or when no running player has a non-zero
// rate. With nothing running it reports not paused.
bool WallpaperDetailViewModel::engineIsPaused()
{
    auto& engine = VideoWallpaperManager::shared();
    const QList<QString> displays = engine.runningDisplays();
    if (displays.isEmpty())
        return false;
    if (engine.pausedByUser())
        return true;
    for (const QString& id : displays)
        if (WallpaperPlayerView* p = engine.player(id); p && p->rate() != 0)
            return false;
    return true;
}

// MARK: - State

void WallpaperDetailViewModel::selectVersion(const std::optional<QUuid>& id)
{
    // The id is not checked against the versions; an unknown id simply makes findOverlay skip that
    // step.
    m_selectedVersionId = id;
    Q_EMIT changed();
}

void WallpaperDetailViewModel::useLatest()
{
    if (!m_wallpaper)
        return;
    // Falls back from the current version to the last version in the list, and then to no
    // selection.
    if (const auto current = m_wallpaper->currentVersionId())
        m_selectedVersionId = current;
    else if (const auto versions = m_wallpaper->versions(); !versions.isEmpty())
        m_selectedVersionId = versions.last()->id();
    else
        m_selectedVersionId.reset();
    Q_EMIT changed();
}

void WallpaperDetailViewModel::setShowWidgets(bool show)
{
    // An unchanged value neither emits changed nor rewrites the assignments.
    if (show == m_showWidgets)
        return;
    m_showWidgets = show;
    Q_EMIT changed();
    // The view updates first, and the displays are reapplied afterwards.
    reapplyWidgetsSetting();
}

void WallpaperDetailViewModel::setPlaybackSpeed(float speed)
{
    // The value is passed on as given; only the slider limits it to 0.25–2.0.
    m_playbackSpeed = speed;
    Q_EMIT changed();
    VideoWallpaperManager::shared().setPlaybackSpeed(speed);
}

void WallpaperDetailViewModel::resetPlaybackSpeed() { setPlaybackSpeed(1.0f); }

void WallpaperDetailViewModel::refreshFromEngine()
{
    m_playbackSpeed = VideoWallpaperManager::shared().playbackSpeed();
    m_isPaused = engineIsPaused();
    // The video counts as shown while any display is running.
    m_videoIsShown = !VideoWallpaperManager::shared().runningDisplays().isEmpty();
    Q_EMIT changed();
}

// MARK: - Actions

void WallpaperDetailViewModel::toggleFavorite()
{
    if (m_wallpaper)
        WallpaperManager::shared().toggleFavorite(m_wallpaper);
    Q_EMIT changed();
}

void WallpaperDetailViewModel::togglePause()
{
    auto& engine = VideoWallpaperManager::shared();
    // Follows the same cases as engineIsPaused: it resumes exactly when that would report paused,
    // and pauses otherwise, including when nothing is running.
    if (engine.runningDisplays().isEmpty())
        return engine.pause();
    if (engine.pausedByUser())
        return engine.resume();
    for (const QString& id : engine.runningDisplays())
        if (WallpaperPlayerView* p = engine.player(id); p && p->rate() != 0)
            return engine.pause();
    engine.resume();
}

void WallpaperDetailViewModel::stop()
{
    if (!m_wallpaper)
        return;
    // Stops the displays whose assignment shows this wallpaper in "video" mode; with none, it
    // stops every screen ScreenManager lists.
    VideoWallpaperManager::DisplaySet targets;
    for (ScreenAssignment* a : WallpaperAssignmentController::shared().assignments())
        if (a->wallpaperId() == m_wallpaper->id() && a->mode() == QLatin1String("video"))
            targets.insert(a->displayId());
    if (targets.isEmpty())
        for (const auto& screen : ScreenManager::shared().screens())
            targets.insert(screen.id);
    VideoWallpaperManager::shared().stop(targets, true);
}

Wallpaper* WallpaperDetailViewModel::reread() const
{
    if (!m_wallpaper)
        return nullptr;
    if (m_context) {
        // A keyed lookup of the one row, not a scan of the library.
        const QUuid id = m_wallpaper->id();
        // A failed fetch or a missing row falls back to the pointer held since construction.
        auto found = m_context->fetch<Wallpaper>({.where = SqlFilter{QStringLiteral("\"id\" = ?"), {StoreValues::toStore(id)}},
                                                  .predicate = {},
                                                  .sortBy = std::nullopt,
                                                  .fetchLimit = 1});
        if (found.ok() && !found->isEmpty())
            return found->first();
    }
    return m_wallpaper;
}

WallpaperVersion* WallpaperDetailViewModel::versionWithId(const Wallpaper& w, const std::optional<QUuid>& id)
{
    // Without an id there is nothing to match, so it returns nullptr.
    if (!id)
        return nullptr;
    for (WallpaperVersion* v : w.versions())
        if (v->id() == *id)
            return v;
    return nullptr;
}

QMenu* WallpaperDetailViewModel::makeApplyMenu(QWidget* parent)
{
    Wallpaper* w = reread();
    if (!w)
        return nullptr;
    // The version is the selected one, or the current one when nothing is selected. Overlay HTML
    // is sent only when widgets are shown.
    WallpaperVersion* version = versionWithId(*w, m_selectedVersionId ? m_selectedVersionId : w->currentVersionId());
    const std::optional<QString> overlay = m_showWidgets ? overlayHTMLFor(*w, m_selectedVersionId) : std::nullopt;
    auto& bridge = AppMenuBridge::shared();
    // The bridge is configured before the menu is built, so its actions know which wallpaper,
    // version and overlay to apply.
    bridge.configureWallpaperApply(w, version, overlay, m_showWidgets);
    auto* menu = new QMenu(QStringLiteral("Apply To"), parent);
    // The menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* all = menu->addAction(QStringLiteral("All Displays"));
    all->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyWallpaperToAllAction);
    menu->addSeparator();
    for (const auto& screen : ScreenManager::shared().screens()) {
        QAction* item = menu->addAction(screen.name);
        // Each per-display item carries its screen id as data beside the bridge's action name.
        item->setData(screen.id);
        item->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyWallpaperToDisplayAction);
    }
    return menu;
}

void WallpaperDetailViewModel::applyWallpaper()
{
    if (QMenu* menu = makeApplyMenu())
        AppMenuBridge::shared().showMenu(menu);
}

void WallpaperDetailViewModel::openEditor()
{
    if (!m_wallpaper)
        return;
    EditorWindowOpening::openEditorWindow(m_wallpaper, editorProject(*m_wallpaper));
}

WallpaperProject WallpaperDetailViewModel::editorProject(const Wallpaper& w)
{
    // A stored project that decodes wins. Otherwise a one-layer project is built: from the video
    // with the fill-canvas transform, or from the image with the identity transform.
    if (const auto data = w.projectData())
        if (auto stored = WallpaperProject::decode(*data); stored.ok())
            return stored.value();
    if (const auto video = videoURL(w))
        return WallpaperProjects::oneLayerProject(w.title(), *video, true, WallpaperProjects::calculateFillCanvasTransform(*video));
    return WallpaperProjects::oneLayerProject(w.title(), w.imageURL(), false, LayerTransform::identity());
}

QString WallpaperDetailViewModel::openSource()
{
    // Returns "open" for an http or https URL with a host, "reveal" for a local file, and "none"
    // for anything else.
    if (!m_wallpaper || !m_wallpaper->sourceURL())
        return QStringLiteral("none");
    const QUrl url = *m_wallpaper->sourceURL();
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
        QDesktopServices::openUrl(url);
        return QStringLiteral("open");
    }
    if (url.isLocalFile()) {
        Workspace::selectFile(url.toLocalFile());
        return QStringLiteral("reveal");
    }
    return QStringLiteral("none");
}

void WallpaperDetailViewModel::reapplyWidgetsSetting()
{
    if (!m_wallpaper)
        return;
    auto& controller = WallpaperAssignmentController::shared();
    QList<ScreenAssignment*> mine;
    for (ScreenAssignment* a : controller.assignments())
        if (a->wallpaperId() == m_wallpaper->id())
            mine.append(a);
    if (mine.isEmpty())
        return;
    // The widgets-off overlay is the default. When widgets are shown, the overlay is the found
    // HTML instead, or nothing at all.
    std::optional<QString> overlay = ScreenAssignment::widgetsOffOverlay();
    if (m_showWidgets) {
        overlay = overlayHTMLFor(*m_wallpaper, m_selectedVersionId);
        // An empty web layer: the rows record none (the wallpaper's own), not the widgets off.
        if (ScreenAssignment::widgetsOff(overlay))
            overlay.reset();
    }
    WallpaperApplyService::DisplaySet connected;
    // Every row keeps its display, name, wallpaper and mode and records only the new overlay.
    // Displays among the current screens are gathered so that only those are applied again.
    for (ScreenAssignment* a : std::as_const(mine)) {
        controller.upsertAssignment(a->displayId(), a->displayName(), a->wallpaperId(), a->mode(), overlay, false);
        for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
            if (screen.id == a->displayId())
                connected.insert(screen.id);
    }
    // The connected displays show their rows again, as a restore would.
    if (!connected.isEmpty())
        WallpaperApplyService::shared().apply(*m_wallpaper, connected, nullptr, false, overlay, m_showWidgets);
}

WallpaperDetailViewModel::AerialSyncOutcome WallpaperDetailViewModel::setAerialSyncEnabled(bool enabled)
{
    // The field is set and changed is emitted before any check, so the switch reflects the user's
    // choice until an outcome reverts it.
    m_aerialSyncEnabled = enabled;
    Q_EMIT changed();
    if (!enabled || !m_wallpaper)
        return {}; // turning it off leaves Aerial's folder and settings as they are
    // Without a video the flag is turned back off and changed is emitted a second time, so the
    // view unchecks the switch.
    const std::optional<QUrl> video = videoURL(*m_wallpaper);
    if (!video) {
        m_aerialSyncEnabled = false;
        Q_EMIT changed();
        return {AerialSyncOutcome::needsVideo, QStringLiteral("Aerial sync requires a video wallpaper"),
                QStringLiteral("Select a wallpaper with a video file (MP4/MOV/WEBM).")};
    }
    // Aerial takes the current video from the state file, so this wallpaper becomes it first.
    const ScreensaverStateWriter::DisplayVideo entry{*video, overlayHTMLFor(*m_wallpaper, m_selectedVersionId)};
    QMap<QString, ScreensaverStateWriter::DisplayVideo> displays;
    // Every connected screen gets the same entry, keyed by displayId.
    for (const QScreen* screen : QGuiApplication::screens())
        displays.insert(displayId(*screen), entry);
    ScreensaverStateWriter::write(displays);
    // A failure returns the error's description as the message, with no informative text.
    const Result<QString> synced = AerialIntegrationService::shared().syncRegisterAndPrune();
    if (!synced)
        return {AerialSyncOutcome::failed, synced.error().description, QString()};
    return {AerialSyncOutcome::synced, QString(), QString()};
}

void WallpaperDetailViewModel::deleteSelectedVersion()
{
    // Needs both a wallpaper and a selected version.
    if (!m_wallpaper || !m_selectedVersionId)
        return;
    // The library saves the removal (or leaves everything as it was) and only then lets the file go.
    (void)Library::shared().removeVersion(m_wallpaper, *m_selectedVersionId);
    // Whatever the removal's result, the selection then moves on as in useLatest, reading the
    // versions as they stand after the call.
    if (const auto current = m_wallpaper->currentVersionId())
        m_selectedVersionId = current;
    else if (const auto left = m_wallpaper->versions(); !left.isEmpty())
        m_selectedVersionId = left.last()->id();
    else
        m_selectedVersionId.reset();
    Q_EMIT changed();
}
