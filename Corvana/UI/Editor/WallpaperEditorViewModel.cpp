/*
 * The editor's model: it holds the project being edited, the selected layer and overlay elements,
 * the view and rendering state and the progress of remote media downloads, and it emits a signal
 * when any of them changes. Web layers are mirrored as HTML elements by
 * populateElementsFromProject and kept in step by reconcileElements, and every save folds those
 * elements into one web layer. Remote image and video addresses are replaced by local copies that
 * the library fetches. saveAndApply chooses between a weather base loop, a composite render and
 * direct playback; the first two run off the main thread and end with applyFinished. Tasks keep
 * the model alive through shared_from_this and fetch callbacks hold only a weak_ptr, so the model
 * has to be built through create().
 */
#include "UI/Editor/WallpaperEditorViewModel.h"

#include "Media/VideoProcessing/LocalVideoGenerator.h"
#include "Media/VideoProcessing/PreviewCompositor.h"
#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/Wallpaper.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/Media/VideoReader.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperManager.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/OverlayHTML.h"
#include "Services/WallpaperProjects.h"
#include "Utilities/AppLog.h"
#include "Utilities/SettingsStore.h"
#include "Utilities/ApplicationSupport.h"
#include "Utilities/WallpaperPlaybackResolver.h"
#include "Utilities/WallpaperPlaybackRouting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPainter>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace {

// Expects a lowercased extension without its dot; any other extension is treated as an image by
// addImportedFiles and as not a video by fallbackMediaIsVideo.
bool isVideoExtension(const QString& lowerExtension)
{
    static const QStringList kinds{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                   QStringLiteral("webm")};
    return kinds.contains(lowerExtension);
}

// Only the URL's path is read, so a query string plays no part, and the suffix is what follows the
// last dot: "clip.final.MOV" gives "mov".
QString extensionOf(const QUrl& url) { return QFileInfo(url.path()).suffix().toLower(); }

// Runs `work` on a worker thread and `then` with its result on the main thread.
template <typename T>
void runThen(std::function<T()> work, std::function<void(T)> then)
{
    // The watcher has no parent and deletes itself once `then` has run. It lives on the thread
    // that calls runThen, so `then` runs there. It is connected before setFuture so that a future
    // which finishes at once still reaches `then`.
    auto* watcher = new QFutureWatcher<T>();
    QObject::connect(watcher, &QFutureWatcher<T>::finished, watcher, [watcher, then = std::move(then)] {
        then(watcher->result());
        watcher->deleteLater();
    });
    // QtConcurrent::run puts `work` on the global thread pool, so `work` must not touch the
    // model's state.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// The particle count of one layer in the thumbnail: intensity × 120 + 40, within 0…4000.
int particleCount(double intensity)
{
    // For example, intensity 1 gives 160 particles, intensity 40 gives 4840, which is clamped to
    // 4000, and intensity -1 gives -80, which is clamped to 0. A NaN intensity is caught first
    // because clamp would pass NaN through to the int conversion.
    const double count = intensity * 120 + 40;
    if (std::isnan(count))
        return 0;
    return int(std::clamp(count, 0.0, 4000.0));
}

// generateDouble returns a value in [0, 1), so the result lies in [low, high).
double uniform(double low, double high) { return low + QRandomGenerator::global()->generateDouble() * (high - low); }

bool isRemote(const QUrl& url) { return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"); }

// A copy counts only when the record's local URL is a file URL that names an existing regular
// file; a directory or a missing path does not count.
std::optional<QUrl> existingLocalCopy(const Wallpaper& w)
{
    const std::optional<QUrl> local = w.localFileURL();
    if (local && local->isLocalFile() && QFileInfo(local->toLocalFile()).isFile())
        return local;
    return std::nullopt;
}

// This only matches files that sit directly in the system temp folder and whose names start with
// "preview_" or "loop_". copyToPersistentLocation deletes the source file only when this holds.
bool isTemporaryRender(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return QFileInfo(path).absolutePath() == QDir(QDir::tempPath()).absolutePath()
        && (name.startsWith(QLatin1String("preview_")) || name.startsWith(QLatin1String("loop_")));
}

}

QString WallpaperEditorViewModel::defaultHTMLSnippet()
{
    return QStringLiteral("<div style=\"padding:10px;background:#ffffff22;color:#fff;border-radius:6px\">Hello</div>");
}

// Wrapping the new model in a shared_ptr is what lets startBaseLoopTask and startCompositeTask
// call shared_from_this, and lets localizeRemoteMedia call weak_from_this. A model held any other
// way would get a bad_weak_ptr exception from the first call and an empty pointer from the second.
std::shared_ptr<WallpaperEditorViewModel> WallpaperEditorViewModel::create(std::optional<QUuid> wallpaperId,
                                                                           WallpaperProject project,
                                                                           ModelContext* modelContext)
{
    return std::shared_ptr<WallpaperEditorViewModel>(
        new WallpaperEditorViewModel(std::move(wallpaperId), std::move(project), modelContext));
}

// No overlay elements are built and no downloads start here. Elements come from
// populateElementsFromProject, which setProject (for another document) and
// handleEditorProjectLoaded call.
WallpaperEditorViewModel::WallpaperEditorViewModel(std::optional<QUuid> wallpaperId, WallpaperProject project,
                                                   ModelContext* modelContext)
    : m_wallpaperId(std::move(wallpaperId))
    , m_context(modelContext)
    , m_project(std::move(project))
    , m_newHTMLElementHTML(defaultHTMLSnippet())
{
    // The default model is read once; a stored empty text is kept as it is.
    m_ollama.model = SettingsStore::stringValue(QLatin1String(SettingsStore::Keys::ollamaDefaultModel.key),
                                                QStringLiteral("llama3.2"));
}

// Pending library callbacks hold only a weak_ptr and do nothing once the model is gone. Render
// tasks hold a shared_ptr, so the model lives until they finish.
WallpaperEditorViewModel::~WallpaperEditorViewModel() = default;

// ---------------------------------------------------------------- project and selection

void WallpaperEditorViewModel::setProject(const WallpaperProject& project)
{
    // The ids are compared before m_project is overwritten. Only then can the elements be rebuilt
    // for a new document while a reload of the same document keeps the ones already edited.
    const bool otherDocument = project.id != m_project.id;
    m_project = project;
    Q_EMIT projectChanged();
    Q_EMIT selectionChanged(); // the selected id may now match another layer or none
    if (otherDocument)
        populateElementsFromProject();
    localizeRemoteMedia(); // a loaded version may name remote media too
}

// Unlike setProject, this does not call localizeRemoteMedia, so a remote address brought in by an
// edit is not downloaded here.
void WallpaperEditorViewModel::editProject(const std::function<void(WallpaperProject&)>& edit)
{
    const QUuid id = m_project.id;
    edit(m_project);
    Q_EMIT projectChanged();
    Q_EMIT selectionChanged();
    if (m_project.id != id)
        populateElementsFromProject();
}

const EditorLayer* WallpaperEditorViewModel::layer(const QUuid& id) const
{
    const qsizetype index = layerIndex(id);
    // The pointer refers to an entry of m_project.layers and becomes stale after any change to
    // that list, such as setProject, addImportedFiles or pointLayersAt.
    return index < 0 ? nullptr : &m_project.layers.at(index);
}

qsizetype WallpaperEditorViewModel::layerIndex(const QUuid& id) const
{
    // A linear search that returns the first match, so if two layers ever share an id, the later
    // one cannot be reached by id.
    for (qsizetype i = 0; i < m_project.layers.size(); ++i)
        if (m_project.layers.at(i).id() == id)
            return i;
    return -1;
}

// Replaces the whole layer found by id. When no layer has that id, it returns false and emits
// nothing; it never emits selectionChanged.
bool WallpaperEditorViewModel::setLayer(const EditorLayer& layer)
{
    const qsizetype index = layerIndex(layer.id());
    if (index < 0)
        return false;
    m_project.layers[index] = layer;
    Q_EMIT projectChanged();
    return true;
}

bool WallpaperEditorViewModel::editLayer(const QUuid& id, const std::function<void(EditorLayer&)>& edit)
{
    const qsizetype index = layerIndex(id);
    if (index < 0)
        return false;
    // The edit works on a copy that is written back afterwards, so listeners only see the finished
    // layer through a single projectChanged.
    EditorLayer changed = m_project.layers.at(index);
    edit(changed);
    // The binding writes by id: a layer's id never changes through it.
    if (changed.id() != id)
        changed = changed.withId(id);
    m_project.layers[index] = changed;
    Q_EMIT projectChanged();
    return true;
}

void WallpaperEditorViewModel::setSelectedLayerId(const std::optional<QUuid>& id)
{
    // The id is not checked against the layers. A stale id is stored as it is, and selectedLayer
    // then returns null for it.
    if (m_selectedLayerId == id)
        return;
    m_selectedLayerId = id;
    Q_EMIT selectionChanged();
}

const EditorLayer* WallpaperEditorViewModel::selectedLayer() const
{
    return m_selectedLayerId ? layer(*m_selectedLayerId) : nullptr;
}

void WallpaperEditorViewModel::clearSelection()
{
    // Clears the element selection and the layer selection. elementsChanged is emitted even when
    // nothing was selected, but selectionChanged only when a layer id was set.
    m_selectedIds.clear();
    setSelectedLayerId(std::nullopt);
    Q_EMIT elementsChanged();
}

void WallpaperEditorViewModel::requestLayerRename(const QUuid& id)
{
    // The layer is selected first, so listeners reacting to the rename request find it already
    // selected.
    setSelectedLayerId(id);
    Q_EMIT layerRenameRequested(id);
}

void WallpaperEditorViewModel::setViewState(const ViewState& state)
{
    if (state == m_view)
        return;
    m_view = state;
    Q_EMIT viewStateChanged();
}

void WallpaperEditorViewModel::updateViewState(const std::function<void(ViewState&)>& edit)
{
    // The edit works on a copy so that setViewState can compare it with the current state; an edit
    // that changes nothing emits no signal.
    ViewState next = m_view;
    edit(next);
    setViewState(next);
}

void WallpaperEditorViewModel::updateOllama(const std::function<void(OllamaState&)>& edit)
{
    // Unlike the other setters, this has no equality check: every call emits ollamaChanged.
    edit(m_ollama);
    Q_EMIT ollamaChanged();
}

void WallpaperEditorViewModel::clearGenerationImages()
{
    // The screenshot and the uploaded images are cleared in one edit, so only one ollamaChanged is
    // emitted.
    updateOllama([](OllamaState& s) {
        s.screenshotImage.reset();
        s.uploadedImages.clear();
    });
}

void WallpaperEditorViewModel::setRendering(const RenderingState& state)
{
    if (state == m_rendering)
        return;
    m_rendering = state;
    Q_EMIT renderingChanged();
}

// ---------------------------------------------------------------- overlay elements

void WallpaperEditorViewModel::setNewHTMLElementHTML(const QString& html)
{
    if (html == m_newHTMLElementHTML)
        return;
    m_newHTMLElementHTML = html;
    Q_EMIT newHTMLElementHTMLChanged();
}

void WallpaperEditorViewModel::addHTMLElement(const QString& html)
{
    // The new element lives only in m_elements, not in a layer. reconcileElements removes only
    // elements tied to a layer, so this one lasts until a save folds it into the saved copy's web
    // layer. It also replaces the previous element selection.
    const HTMLElement element = OverlayHTML::newElement(html);
    m_elements.append(element);
    m_selectedIds = {element.id};
    Q_EMIT elementsChanged();
}

void WallpaperEditorViewModel::addSnippetToCanvas()
{
    // The snippet text is not reset afterwards, so the sheet opens with the same text next time.
    addHTMLElement(m_newHTMLElementHTML);
    dismissAddHTMLSheet();
}

void WallpaperEditorViewModel::dismissAddHTMLSheet()
{
    updateViewState([](ViewState& s) { s.showingAddHTMLSheet = false; });
    // The generation images go with the sheet, so the next sheet starts without them.
    clearGenerationImages();
}

HTMLElement WallpaperEditorViewModel::layerElement(const EditorLayer::Web& web)
{
    // A box over a 400 × 300 base sized by the layer's scale: a scale of 1.5 × 0.5 gives a 600 ×
    // 150 element at the layer's position, with the layer's rotation.
    HTMLElement e;
    e.id = web.id;
    e.tag = QStringLiteral("div");
    e.html = web.html;
    e.x = web.transform.position.x();
    e.y = web.transform.position.y();
    e.width = 400 * web.transform.scale.width();
    e.height = 300 * web.transform.scale.height();
    e.rotation = web.transform.rotation;
    return e;
}

HTMLElement WallpaperEditorViewModel::webLayerElement(const EditorLayer::Web& web) const
{
    // A layer stays a whole page only while populateElementsFromProject has marked it as one and
    // its transform is still the identity; once it is moved, it becomes a sized box.
    if (m_pageLayerIds.contains(web.id) && web.transform == LayerTransform::identity())
        return OverlayHTML::pageElement(web.id, web.html);
    return layerElement(web);
}

std::optional<QString> WallpaperEditorViewModel::overlayHTMLFromProject() const
{
    // Returns the text of the first web layer of any kind, whether or not the editor wrote it. In
    // populateElementsFromProject only its length is logged.
    for (qsizetype i = 0; i < m_project.layers.size(); ++i) {
        if (const auto* web = m_project.layers.at(i).as<EditorLayer::Web>()) {
            AppLog::editor.info("overlayHTMLFromProject found web layer idx=%ld length=%ld", i, web->html.size());
            return web->html;
        }
    }
    AppLog::editor.info("overlayHTMLFromProject no web layer found");
    return std::nullopt;
}

void WallpaperEditorViewModel::populateElementsFromProject()
{
    // Each call rebuilds from the project alone: the parsed-overlay record, the page and layer
    // element ids and the element list are all replaced. For example, [image, web A holding an
    // editor overlay with two divs, web B] gives A's two parsed elements followed by B's box, with
    // A recorded as the parsed layer and B in m_layerElementIds.
    AppLog::editor.info("populateElementsFromProject starting; layers=%ld", m_project.layers.size());
    m_parsedLayer.reset();
    m_layerElementIds.clear();
    QList<HTMLElement> list;
    const std::optional<QString> overlay = overlayHTMLFromProject();
    if (overlay)
        AppLog::editor.info("found overlayHTMLFromProject length=%ld", overlay->size());
    m_pageLayerIds.clear();
    // Only the first web layer can be the parsed overlay or a whole page. Later web layers always
    // become boxes, and non-web layers do not clear this flag.
    bool first = true;
    for (const EditorLayer& layer : m_project.layers) {
        const auto* web = layer.as<EditorLayer::Web>();
        if (!web)
            continue;
        // The first web layer holds the saved overlay: its element divs come back as elements, once.
        // (An overlay saved without elements gives none.)
        if (first && OverlayHTML::isEditorOverlay(web->html)) {
            // An editor overlay without element divs gives no elements, but it is still recorded
            // as the parsed layer, so reconcileElements notices later edits to it.
            const QList<HTMLElement> parsed = OverlayHTML::holdsElementDivs(web->html)
                ? OverlayHTML::parseOverlayHTMLToElements(web->html)
                : QList<HTMLElement>{};
            ParsedLayer source{web->id, web->html, {}};
            for (const HTMLElement& e : parsed)
                source.elementIds.append(e.id);
            m_parsedLayer = source;
            list += parsed;
        } else {
            // Any other first web layer is a page of its own (a marketplace item's, say), which
            // the desktop shows over the whole screen: where it was not moved it stays a whole
            // page, so what the desktop showed before editing stays where it was.
            if (first && web->transform == LayerTransform::identity())
                m_pageLayerIds.insert(web->id);
            list.append(webLayerElement(*web));
            m_layerElementIds.insert(web->id);
        }
        first = false;
    }
    // Elements added with addHTMLElement since the last build are dropped here, and m_selectedIds
    // is left as it was, so it may then name elements that no longer exist.
    m_elements = list;
    AppLog::editor.info("populateElementsFromProject result count=%ld", m_elements.size());
    Q_EMIT elementsChanged();
}

// Brings m_elements in line with the current web layers without rebuilding the list. An edited
// overlay layer is parsed again in place, other web layers are mirrored as boxes or pages, and the
// elements of deleted layers are removed. Elements not tied to any layer are left alone.
void WallpaperEditorViewModel::reconcileElements()
{
    bool changed = false;
    auto indexOf = [this](const QUuid& id) {
        for (qsizetype i = 0; i < m_elements.size(); ++i)
            if (m_elements.at(i).id == id)
                return i;
        return qsizetype(-1);
    };
    QSet<QUuid> webLayerIds;
    for (const EditorLayer& layer : m_project.layers) {
        const auto* web = layer.as<EditorLayer::Web>();
        if (!web)
            continue;
        webLayerIds.insert(web->id);
        if (m_parsedLayer && web->id == m_parsedLayer->layerId) {
            // An unchanged overlay text keeps its parsed elements, including any edits made to
            // them on the canvas.
            if (web->html == m_parsedLayer->html)
                continue;
            // The overlay layer was edited: its elements are read again in their place. Only text
            // the editor wrote itself is read apart into its boxes; any other text is the user's
            // own page, kept whole in the layer's box (its styles, scripts and divs as typed).
            qsizetype at = m_elements.size();
            // The new elements go where the earliest old one stood. For example, [X, P1, P2, Y]
            // with P1 and P2 parsed from the layer, whose text now parses to Q1, becomes [X, Q1,
            // Y].
            for (const QUuid& old : std::as_const(m_parsedLayer->elementIds)) {
                const qsizetype i = indexOf(old);
                if (i >= 0) {
                    at = std::min(at, i);
                    m_elements.removeAt(i);
                }
            }
            at = std::min(at, m_elements.size());
            // Edited text that is no longer an editor overlay with element divs becomes a single
            // box, from layerElement rather than a page element.
            QList<HTMLElement> parsed = OverlayHTML::isEditorOverlay(web->html) && OverlayHTML::holdsElementDivs(web->html)
                ? OverlayHTML::parseOverlayHTMLToElements(web->html)
                : QList<HTMLElement>{layerElement(*web)};
            // The new text is recorded, so the next reconcile skips this layer until its text
            // changes again.
            m_parsedLayer->html = web->html;
            m_parsedLayer->elementIds.clear();
            for (const HTMLElement& e : parsed) {
                m_parsedLayer->elementIds.append(e.id);
                m_elements.insert(at++, e);
            }
            changed = true;
            continue;
        }
        // This covers web layers added after loading too; they become boxes or pages through
        // webLayerElement. An element that differs from its layer's is replaced by the layer's
        // version, so the layer always wins.
        const HTMLElement element = webLayerElement(*web);
        const qsizetype i = indexOf(web->id);
        if (i < 0) {
            m_elements.append(element);
            changed = true;
        } else if (!(m_elements.at(i) == element)) {
            m_elements[i] = element;
            changed = true;
        }
        m_layerElementIds.insert(web->id);
    }
    // Web layers deleted since take their elements with them.
    for (auto it = m_layerElementIds.begin(); it != m_layerElementIds.end();) {
        if (webLayerIds.contains(*it)) {
            ++it;
            continue;
        }
        if (const qsizetype i = indexOf(*it); i >= 0) {
            m_elements.removeAt(i);
            changed = true;
        }
        it = m_layerElementIds.erase(it);
    }
    // Once the overlay layer itself is deleted, its elements go and the record is dropped, so
    // later reconciles treat no layer as parsed.
    if (m_parsedLayer && !webLayerIds.contains(m_parsedLayer->layerId)) {
        for (const QUuid& old : std::as_const(m_parsedLayer->elementIds))
            if (const qsizetype i = indexOf(old); i >= 0)
                m_elements.removeAt(i);
        m_parsedLayer.reset();
        changed = true;
    }
    if (changed)
        Q_EMIT elementsChanged();
}

QString WallpaperEditorViewModel::buildOverlayHTML()
{
    // Reconciling first makes the HTML match the layers as they stand now; this can emit
    // elementsChanged.
    reconcileElements();
    return OverlayHTML::buildOverlayHTML(m_elements);
}

void WallpaperEditorViewModel::handleEditorProjectLoaded(const Notification& notification)
{
    QStringList keys = notification.userInfo.keys();
    AppLog::editor.info("%s", QStringLiteral("received editorProjectLoaded; layers=%1 userInfoKeys=%2")
                                  .arg(m_project.layers.size())
                                  .arg(keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", "))));
    // The project is always read first. The notification's text is used only when that gives no
    // elements and the value really is a string.
    populateElementsFromProject();
    const QVariant overlay = notification.userInfo.value(QStringLiteral("overlayHTML"));
    if (m_elements.isEmpty() && overlay.typeId() == QMetaType::QString) {
        const QString text = overlay.toString();
        AppLog::editor.info("fallback overlayHTML length=%ld", text.size());
        if (!text.isEmpty()) {
            // Elements parsed from the notification are not recorded as belonging to any layer, so
            // reconcileElements never removes or replaces them.
            m_elements = OverlayHTML::parseOverlayHTMLToElements(text);
            Q_EMIT elementsChanged();
        }
    }
    AppLog::editor.info("post-load htmlElements.count=%ld", m_elements.size());
}

// ---------------------------------------------------------------- remote media

void WallpaperEditorViewModel::setMediaFetch(const MediaFetchState& state)
{
    if (state == m_mediaFetch)
        return;
    m_mediaFetch = state;
    Q_EMIT mediaFetchChanged();
}

void WallpaperEditorViewModel::publishFetches()
{
    // The error is carried over whether or not downloads are running; progress and message are
    // filled in only while at least one runs.
    MediaFetchState state;
    state.isFetching = !m_fetches.isEmpty();
    state.error = m_fetchError;
    if (state.isFetching) {
        double sum = 0;
        QStringList titles;
        for (const Fetch& f : std::as_const(m_fetches)) {
            // Progress is the mean of the clamped fractions: fractions of 0.5 and 1.2 give (0.5 +
            // 1.0) / 2 = 0.75.
            sum += std::clamp(f.progress, 0.0, 1.0);
            titles.append(QStringLiteral("“%1”").arg(f.title));
        }
        state.progress = sum / m_fetches.size();
        // The titles are sorted so the message does not reorder as downloads progress.
        titles.sort();
        state.message = QStringLiteral("Downloading %1…").arg(titles.join(QStringLiteral(", ")));
    }
    setMediaFetch(state);
}

void WallpaperEditorViewModel::pointLayersAt(const QUrl& remote, const QUrl& local)
{
    bool changed = false;
    // Only image and video layers whose address matches exactly are rewritten. It emits
    // projectChanged, but not selectionChanged.
    for (EditorLayer& layer : m_project.layers) {
        if (auto* image = layer.as<EditorLayer::Image>(); image && image->url == remote) {
            image->url = local;
            changed = true;
        } else if (auto* video = layer.as<EditorLayer::Video>(); video && video->url == remote) {
            video->url = local;
            changed = true;
        }
    }
    if (changed) {
        AppLog::editor.info("%s", QStringLiteral("remote media shown from its local copy: ") + local.toLocalFile());
        Q_EMIT projectChanged();
    }
}

void WallpaperEditorViewModel::localizeRemoteMedia()
{
    QList<QUrl> remote;
    // Each remote address is collected once and skipped when it is already downloading, so
    // repeated calls, such as one per setProject, start no duplicate downloads.
    for (const EditorLayer& layer : std::as_const(m_project.layers))
        if (const auto url = CanvasSpace::mediaURL(layer); url && isRemote(*url) && !remote.contains(*url) && !m_fetches.contains(*url))
            remote.append(*url);
    if (remote.isEmpty())
        return;
    ModelContext* context = m_context ? m_context : WallpaperManager::shared().modelContext();
    // Without a context, the list is empty and every address ends up with the "not in the library"
    // error.
    auto all = context ? context->fetch<Wallpaper>() : Result<QList<Wallpaper*>>(QList<Wallpaper*>());
    if (!all.ok()) {
        AppLog::editor.error("%s", QStringLiteral("Failed to fetch wallpapers: ") + all.error().description);
        return;
    }
    m_fetchError.reset(); // a new attempt: the last failure no longer stands
    // m_fetchError holds one message, so when several addresses fail, the last failure is the one
    // shown.
    for (const QUrl& url : std::as_const(remote)) {
        // The record the address belongs to: one with a copy on disk first, else the edited one.
        Wallpaper* owner = nullptr;
        // A record with a copy on disk wins at once. Otherwise the edited wallpaper's record wins,
        // and failing that the first match. For example, records A (no copy), B (the edited one,
        // no copy) and C (with a copy) give C; without C they give B.
        for (Wallpaper* w : std::as_const(*all)) {
            if (w->imageURL() != url && !(w->sourceURL() && *w->sourceURL() == url))
                continue;
            if (existingLocalCopy(*w)) {
                owner = w;
                break;
            }
            if (!owner || (m_wallpaperId && w->id() == *m_wallpaperId))
                owner = w;
        }
        if (!owner) {
            m_fetchError = QStringLiteral("%1 is not in the library and has no copy on this computer.").arg(url.toString());
            continue;
        }
        if (const auto local = existingLocalCopy(*owner)) {
            pointLayersAt(url, *local);
            continue;
        }
        const QString title = owner->title();
        // The entry is added before the download starts. A later call then skips this address, and
        // the progress callback's contains check passes.
        m_fetches.insert(url, Fetch{title, 0});
        AppLog::editor.info("%s", QStringLiteral("fetching a local copy of ") + url.toString());
        std::weak_ptr<WallpaperEditorViewModel> weak = weak_from_this();
        // The library fetches, checks and records the copy; the editor only shows how it goes.
        Library::shared().fetchLocalCopy(
            owner,
            [weak, url](double fraction) {
                auto self = weak.lock();
                // Progress that arrives after the entry was removed, or after the model was
                // destroyed, is ignored.
                if (!self || !self->m_fetches.contains(url))
                    return;
                self->m_fetches[url].progress = fraction;
                self->publishFetches();
            },
            [weak, url, title](Result<QUrl> copied) {
                auto self = weak.lock();
                if (!self)
                    return;
                // The entry is removed whether the download succeeded or failed, so the card's
                // count and mean progress cover only downloads still running.
                self->m_fetches.remove(url);
                if (!copied.ok()) {
                    AppLog::editor.error("%s", QStringLiteral("failed to fetch a local copy of %1: %2").arg(url.toString(), copied.error().description));
                    self->m_fetchError = QStringLiteral("Could not download “%1”: %2").arg(title, copied.error().description);
                    self->publishFetches();
                    return;
                }
                self->pointLayersAt(url, copied.value());
                self->publishFetches();
            });
    }
    // Publishing once after the loop shows new downloads and any error about an address missing
    // from the library, even when no download started.
    publishFetches();
}

// ---------------------------------------------------------------- import

void WallpaperEditorViewModel::addImportedFiles(const QList<QUrl>& files)
{
    if (files.isEmpty())
        return;
    // Each file becomes a layer by its extension. For example, [a.png, b.MOV] gives an image layer
    // a with the identity transform, then a video layer b sized by calculateFillCanvasTransform,
    // and b ends up selected.
    for (const QUrl& url : files) {
        EditorLayer::Media media;
        media.id = QUuid::createUuid();
        media.url = url;
        media.properties = LayerProperties{};
        // completeBaseName keeps every dot but the last: "clip.final.mov" is named "clip.final".
        media.properties.name = QFileInfo(url.path()).completeBaseName();
        const bool video = isVideoExtension(extensionOf(url));
        media.transform = video ? WallpaperProjects::calculateFillCanvasTransform(url) : LayerTransform::identity();
        if (video)
            m_project.addLayer(EditorLayer(EditorLayer::Video{media}));
        else
            m_project.addLayer(EditorLayer(EditorLayer::Image{media}));
        // The field is set directly instead of through setSelectedLayerId, so the selection signal
        // is emitted once, after all the files, below.
        m_selectedLayerId = media.id;
    }
    Q_EMIT projectChanged();
    Q_EMIT selectionChanged();
}

// ---------------------------------------------------------------- saving a version

WallpaperProject WallpaperEditorViewModel::savedCopy(const QString& overlayHTML) const
{
    // Every web layer is replaced by one new web layer holding the built overlay, with a fresh id
    // on each save. Any web content the overlay does not contain is lost from the saved copy,
    // which is why callers build it through buildOverlayHTML.
    WallpaperProject copy = m_project;
    copy.layers.removeIf([](const EditorLayer& l) { return l.kind() == EditorLayer::Kind::web; });
    EditorLayer::Web web;
    web.id = QUuid::createUuid();
    web.html = overlayHTML;
    web.transform = LayerTransform::identity();
    web.properties = LayerProperties{};
    web.properties.name = QStringLiteral("Web");
    web.properties.zIndex = 0;
    copy.layers.append(EditorLayer(web));
    return copy;
}

Wallpaper* WallpaperEditorViewModel::wallpaperWithId(ModelContext* context, const QUuid& id)
{
    // Returns null for a missing context, for a failed fetch (which is logged) and for an id with
    // no record.
    if (!context)
        return nullptr;
    FetchDescriptor<Wallpaper> byId;
    byId.where = SqlFilter{QStringLiteral("\"id\" = ?"), {StoreValues::toStore(id)}};
    byId.fetchLimit = 1;
    auto found = context->fetch<Wallpaper>(byId);
    if (!found.ok()) {
        AppLog::editor.error("Failed to fetch wallpaper by id: %s", found.error().description);
        return nullptr;
    }
    return found->isEmpty() ? nullptr : found->first();
}

std::optional<std::pair<Wallpaper*, WallpaperEditorViewModel::SaveTier>> WallpaperEditorViewModel::findTargetWallpaper() const
{
    // Targets are tried in order: the record with the known id, then a title match. A title match
    // must also share the first layer's image or video address when there is one; with no such
    // address, the first title match is taken.
    if (!m_context || m_project.layers.isEmpty())
        return std::nullopt;
    if (m_wallpaperId)
        if (Wallpaper* w = wallpaperWithId(m_context, *m_wallpaperId))
            return std::make_pair(w, SaveTier::byId);
    const EditorLayer& first = m_project.layers.first();
    std::optional<QUrl> asset;
    if (const auto* image = first.as<EditorLayer::Image>())
        asset = image->url;
    else if (const auto* video = first.as<EditorLayer::Video>())
        asset = video->url;
    // Title alone could reach an unrelated wallpaper of the same name: not with a known id.
    if (!asset && m_wallpaperId)
        return std::nullopt;
    auto all = m_context->fetch<Wallpaper>();
    if (!all.ok())
        return std::nullopt;
    for (Wallpaper* w : *all) {
        if (w->title() != m_project.title)
            continue;
        if (!asset)
            return std::make_pair(w, SaveTier::byTitle);
        if (w->imageURL() == *asset || (w->generatedVideoURL() && *w->generatedVideoURL() == *asset))
            return std::make_pair(w, SaveTier::byTitleAndAsset);
    }
    return std::nullopt;
}

// Returns nothing when there are no layers, when encoding fails or when no target is found. It
// returns a result with stored false when the library refuses the version, so callers can tell
// "nothing to save into" apart from "failed to save".
std::optional<WallpaperEditorViewModel::SaveResult> WallpaperEditorViewModel::saveToLibrary(
    const std::optional<QUrl>& renderedVideoURL)
{
    if (m_project.layers.isEmpty())
        return std::nullopt;
    const QString overlay = buildOverlayHTML();
    const WallpaperProject copy = savedCopy(overlay);
    const Result<QByteArray> json = copy.encode();
    if (!json.ok())
        return std::nullopt;
    // The thumbnail is drawn before the target is looked up, so it is made even when no target is
    // found.
    const std::optional<QByteArray> thumbnail = generateVersionThumbnail();
    AppLog::editor.info("saving overlay to library layers=%ld pdataSize=%ld hasRenderedVideo=%{bool}d hasThumb=%{bool}d",
                        copy.layers.size(), json->size(), renderedVideoURL.has_value(), thumbnail.has_value());

    const auto target = findTargetWallpaper();
    if (!target)
        return std::nullopt;
    auto [wallpaper, tier] = *target;
    auto* version = new WallpaperVersion(*json, overlay, std::nullopt, renderedVideoURL, thumbnail);
    SaveResult result{tier, wallpaper->id(), version->id(), false};
    // The library saves the version and the wallpaper together, in one transaction.
    const Result<void> saved = Library::shared().addVersion(wallpaper, version, renderedVideoURL);
    if (!saved.ok()) {
        AppLog::editor.error("%s", QStringLiteral("failed to save overlay version: ") + saved.error().description);
        return result;
    }
    result.stored = true;
    const qsizetype versions = wallpaper->versions().size();
    switch (tier) {
    case SaveTier::byId:
        AppLog::editor.info("saved overlay version on matched wallpaper by id; versions=%ld", versions);
        break;
    case SaveTier::byTitleAndAsset:
        AppLog::editor.info("saved overlay version on matched wallpaper by title+asset; versions=%ld", versions);
        break;
    case SaveTier::byTitle:
        AppLog::editor.info("saved overlay version on first title match; versions=%ld", versions);
        break;
    }
    return result;
}

std::optional<QByteArray> WallpaperEditorViewModel::generateVersionThumbnail() const
{
    // A 640 × 360 frame at time 0 is composited, blended with screen mode at 85% opacity under the
    // particle sketch when there is one, and encoded as JPEG at quality 75. A failed composite or
    // encode gives no thumbnail.
    const QSize canvas(640, 360);
    // Remote videos are drawn from their library copy when there is one.
    WallpaperProject drawn = m_project;
    for (EditorLayer& layer : drawn.layers)
        if (auto* video = layer.as<EditorLayer::Video>())
            video->url = resolveLocalURL(video->url);
    PreviewCompositor compositor;
    std::optional<QImage> picture = compositor.compositePreview(drawn, 0, QSizeF(canvas));
    if (!picture)
        return std::nullopt;
    QImage image = picture->convertToFormat(QImage::Format_RGB32);
    if (WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(m_project))
        if (const auto weather = weatherEffectsThumbnailOverlay(canvas)) {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_Screen);
            painter.setOpacity(0.85);
            painter.drawImage(0, 0, *weather);
        }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", 75) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

std::optional<QImage> WallpaperEditorViewModel::weatherEffectsThumbnailOverlay(const QSize& canvasSize) const
{
    // Only visible particle layers are drawn. Positions are random on each call, so two saves of
    // the same project get different thumbnails.
    QList<ParticleConfig> configs;
    for (const EditorLayer& layer : m_project.layers)
        if (const auto* particle = layer.as<EditorLayer::Particle>(); particle && particle->properties.isVisible)
            configs.append(particle->config);
    if (configs.isEmpty() || canvasSize.isEmpty())
        return std::nullopt;
    QImage overlay(canvasSize, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    QPainter painter(&overlay);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const double w = canvasSize.width(), h = canvasSize.height();
    auto finite = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
    for (const ParticleConfig& config : configs) {
        // For example, an intensity of 2 gives 280 flakes or drops, and a NaN or infinite size
        // scale falls back to 1.
        const int count = particleCount(config.intensity);
        const double size = finite(config.sizeScale, 1);
        if (config.kind == EffectKind::snow) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.75));
            for (int i = 0; i < count; ++i) {
                // Snow flakes are circles whose diameter is size × [0.8, 2.4).
                const double d = size * uniform(0.8, 2.4);
                painter.drawEllipse(QRectF(uniform(0, w), uniform(0, h), d, d));
            }
        } else {
            // The pen is at least 0.5 wide, even for a tiny or negative size. Each drop is a line
            // offset by (6 × wind, gravity × [8, 22)).
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.55), std::max(size, 0.5)));
            const double wind = finite(config.windX, 0), gravity = finite(config.gravity, 1);
            // Top-left origin: a drop falls toward larger y.
            for (int i = 0; i < count; ++i) {
                const QPointF from(uniform(0, w), uniform(0, h));
                painter.drawLine(from, from + QPointF(6 * wind, gravity * uniform(8, 22)));
            }
        }
    }
    painter.end();
    return overlay;
}

// ---------------------------------------------------------------- media lookups

QUrl WallpaperEditorViewModel::resolveLocalURL(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return url;
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return url;
    auto all = context->fetch<Wallpaper>();
    if (!all.ok())
        return url;
    for (Wallpaper* w : *all) {
        if (w->imageURL() != url && !(w->sourceURL() && *w->sourceURL() == url))
            continue;
        if (w->localFileURL() && w->localFileURL()->isLocalFile() && QFileInfo::exists(w->localFileURL()->toLocalFile()))
            return *w->localFileURL();
        return url;
    }
    return url;
}

const EditorLayer* WallpaperEditorViewModel::firstVisualLayer() const
{
    // The first image or video layer in list order, visible or not.
    for (const EditorLayer& layer : m_project.layers)
        if (layer.kind() == EditorLayer::Kind::image || layer.kind() == EditorLayer::Kind::video)
            return &layer;
    return nullptr;
}

std::optional<QImage> WallpaperEditorViewModel::captureVideoFrame(const QUrl& url)
{
    // Only a local file can be read. A remote address without a copy on disk fails, and the
    // failure is logged. The frame is taken at time 0.
    const QUrl local = resolveLocalURL(url);
    if (!local.isLocalFile()) {
        AppLog::editor.error("Failed to capture video frame: %s", QStringLiteral("not a local file"));
        return std::nullopt;
    }
    auto frame = VideoReader::stillFrame(local.toLocalFile(), 0);
    if (!frame.ok()) {
        AppLog::editor.error("Failed to capture video frame: %s", frame.error().description);
        return std::nullopt;
    }
    return frame.value();
}

std::optional<QUrl> WallpaperEditorViewModel::fallbackMediaURL() const
{
    // Returns nothing without a known id or record. Otherwise it tries an existing local file
    // first, then the source address, then the image address.
    if (!m_wallpaperId)
        return std::nullopt;
    Wallpaper* w = wallpaperWithId(m_context, *m_wallpaperId);
    if (!w)
        return std::nullopt;
    if (w->localFileURL() && w->localFileURL()->isLocalFile() && QFileInfo::exists(w->localFileURL()->toLocalFile()))
        return w->localFileURL();
    if (w->sourceURL())
        return w->sourceURL();
    return w->imageURL();
}

bool WallpaperEditorViewModel::fallbackMediaIsVideo() const
{
    const auto url = fallbackMediaURL();
    // The extension comes from the address's path, so a remote address is judged the same way as a
    // local one.
    return url && isVideoExtension(extensionOf(*url));
}

// ---------------------------------------------------------------- save and apply

std::optional<QUrl> WallpaperEditorViewModel::firstVisibleStaticImageURL() const
{
    // Returns the first visible image layer that is an existing local file; a remote image is
    // skipped even when it comes first.
    for (const EditorLayer& layer : m_project.layers)
        if (const auto* image = layer.as<EditorLayer::Image>(); image && image->properties.isVisible)
            if (image->url.isLocalFile() && QFileInfo::exists(image->url.toLocalFile()))
                return image->url;
    return std::nullopt;
}

WallpaperEditorViewModel::ApplyDecision WallpaperEditorViewModel::decideApply() const
{
    ApplyDecision decision;
    // Visible particles over a local still image go to the base loop first. Without such an image,
    // the particle layer counts as a rendered layer below, so particles with a video lead to a
    // composite.
    if (WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(m_project))
        if (const auto image = firstVisibleStaticImageURL()) {
            decision.kind = ApplyDecision::Kind::baseLoop;
            decision.imageURL = image;
            return decision;
        }
    // Web layers are drawn above the video by the overlay, never by the renderer: they do not count.
    QList<const EditorLayer*> rendered;
    for (const EditorLayer& layer : m_project.layers)
        if (layer.properties().isVisible && layer.kind() != EditorLayer::Kind::web)
            rendered.append(&layer);
    // A single rendered layer needs compositing only when it has effects or a blend mode other
    // than normal.
    const bool styled = rendered.size() == 1
        && (!rendered.first()->properties().effects.isEmpty() || rendered.first()->properties().blendMode != BlendMode::normal);
    if (rendered.size() >= 2 || styled || m_project.perfectLoop.enabled) {
        decision.kind = ApplyDecision::Kind::composite;
        return decision;
    }
    // Otherwise the decision keeps its default kind, and videoURL is set only when the single
    // rendered layer is a video. For example, one plain image layer leaves it unset, and
    // saveAndApply then only saves.
    if (!rendered.isEmpty())
        if (const auto* video = rendered.first()->as<EditorLayer::Video>())
            decision.videoURL = video->url;
    return decision;
}

void WallpaperEditorViewModel::saveAndApply()
{
    // A second Apply while a render runs is ignored, so one task at a time drives m_rendering.
    if (m_rendering.isRendering)
        return;
    // The overlay is built before the decision, so elements are reconciled with the layers
    // whatever path is taken.
    const QString overlay = buildOverlayHTML();
    const ApplyDecision decision = decideApply();
    switch (decision.kind) {
    case ApplyDecision::Kind::baseLoop:
        startBaseLoopTask(*decision.imageURL);
        return;
    case ApplyDecision::Kind::composite:
        startCompositeTask(overlay);
        return;
    case ApplyDecision::Kind::direct:
        if (decision.videoURL)
            saveAndPlay(*decision.videoURL, overlay);
        else
            saveToLibrary(std::nullopt);
        // Only this path finishes here; the two task paths emit applyFinished from their
        // completion handlers.
        Q_EMIT applyFinished();
        return;
    }
}

void WallpaperEditorViewModel::saveAndPlay(const QUrl& video, const QString& overlayHTML)
{
    // The version records the video it plays, so that it plays the same one whenever it is
    // chosen again (at the next start, too).
    const bool local = video.isLocalFile() && QFileInfo::exists(video.toLocalFile());
    // Only a local file that exists is recorded with the version; a remote video is saved without
    // a video and played directly below.
    const std::optional<SaveResult> saved = saveToLibrary(local ? std::optional<QUrl>(video) : std::nullopt);
    if (local && saved && saved->stored)
        if (Wallpaper* w = wallpaperWithId(m_context, saved->wallpaperId)) {
            // What Apply puts on the displays is their assignment, as for any other choice.
            WallpaperVersion* version = nullptr;
            // If the saved version is not among the record's versions, version stays null and
            // apply is called with none.
            for (WallpaperVersion* v : w->versions())
                if (v->id() == saved->versionId)
                    version = v;
            WallpaperApplyService::shared().apply(*w, std::nullopt, version, true, std::nullopt);
            return;
        }
    // Not in the library (or not yet on this computer): played, with nothing to record.
    VideoWallpaperManager::shared().start(video, overlayHTML, false, m_project);
}

void WallpaperEditorViewModel::startBaseLoopTask(const QUrl& imageURL)
{
    // The shared_ptr captured below keeps the model alive until the loop is generated and saved,
    // even if the view goes away.
    setRendering({true, 0, QStringLiteral("Generating base loop for weather effects...")});
    auto self = shared_from_this();
    // The work captures only the image address, never the model, so no model state is touched on
    // the worker thread.
    runThen<Result<QUrl>>([imageURL] { return generateAndPersistBaseLoop(imageURL); },
                          [self](Result<QUrl> loop) {
                              if (loop.ok()) {
                                  self->saveToLibrary(loop.value());
                                  // The loop is saved even without a known wallpaper id, but only
                                  // the record with the known id is applied afterwards.
                                  if (self->m_wallpaperId)
                                      if (Wallpaper* w = wallpaperWithId(self->m_context, *self->m_wallpaperId))
                                          WallpaperApplyService::shared().apply(
                                              *w, std::nullopt, WallpaperPlaybackResolver::activeVersion(*w), true,
                                              std::nullopt);
                              } else {
                                  AppLog::overlay.error("Failed to save weather wallpaper version: %s",
                                                        loop.error().description);
                                  self->saveToLibrary(std::nullopt);
                              }
                              // The last progress and message are kept as rendering ends, so the
                              // overlay does not change its text while it hides.
                              self->setRendering({false, self->m_rendering.progress, self->m_rendering.message});
                              Q_EMIT self->applyFinished();
                          });
}

void WallpaperEditorViewModel::startCompositeTask(const QString& overlayHTML)
{
    setRendering({true, 0, QStringLiteral("Preparing...")});
    auto self = shared_from_this();
    // The render and the fallback both use this copy, so edits made during the render do not
    // change what is rendered or played.
    const WallpaperProject project = m_project;
    QFuture<Result<QUrl>> render = TimelineRenderer::renderWithProgress(
        project, TimelineRenderer::RenderConfig::hd1080(), [self](double fraction, const QString& stage) {
            self->setRendering({true, fraction, stage});
        });
    auto* watcher = new QFutureWatcher<Result<QUrl>>();
    QObject::connect(watcher, &QFutureWatcher<Result<QUrl>>::finished, watcher, [self, watcher, project, overlayHTML] {
        const Result<QUrl> rendered = watcher->result();
        watcher->deleteLater();
        // Shared by the failure and success paths, so rendering always ends and applyFinished is
        // always emitted, whichever way the render goes.
        auto finish = [self] {
            self->setRendering({false, self->m_rendering.progress, self->m_rendering.message});
            Q_EMIT self->applyFinished();
        };
        if (!rendered.ok()) {
            AppLog::overlay.error("Failed to render composite: %s", rendered.error().description);
            // If the render fails, a first layer that is a video is still saved and played as it
            // is; otherwise the project is only saved.
            const EditorLayer::Video* video =
                project.layers.isEmpty() ? nullptr : project.layers.first().as<EditorLayer::Video>();
            if (video)
                self->saveAndPlay(video->url, overlayHTML);
            else
                self->saveToLibrary(std::nullopt);
            finish();
            return;
        }
        const QUrl source = rendered.value();
        // Copying a large video runs off the main thread. When the copy fails,
        // copyToPersistentLocation returns the rendered file itself, and that file is played.
        runThen<QUrl>([source] { return copyToPersistentLocation(source); }, [self, overlayHTML, finish](QUrl copy) {
            AppLog::overlay.info("Composited video rendered and saved: %s", copy.toLocalFile());
            self->saveAndPlay(copy, overlayHTML);
            finish();
        });
    });
    watcher->setFuture(render);
}

std::optional<QString> WallpaperEditorViewModel::renderedCompositesFolder()
{
    const auto base = applicationSupportBaseURL();
    if (!base)
        return std::nullopt;
    // Returns nothing when the application support location is unknown; copyToPersistentLocation
    // then keeps the original file.
    return base->toLocalFile() + QStringLiteral("/RenderedComposites");
}

QUrl WallpaperEditorViewModel::copyToPersistentLocation(const QUrl& finished)
{
    const auto folder = renderedCompositesFolder();
    if (!folder)
        return finished;
    QDir().mkpath(*folder);
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
    const QString destination = *folder + QLatin1Char('/') + name;
    // The copy is written to a hidden ".NAME.part" file and then renamed, so the folder never
    // holds an unfinished video under its final name. A part file left from an earlier attempt is
    // removed first, and one from a failed attempt afterwards.
    const QString partial = *folder + QStringLiteral("/.") + name + QStringLiteral(".part");
    const QString source = finished.toLocalFile();
    QFile::remove(partial);
    if (!QFile::copy(source, partial) || !QFile::rename(partial, destination)) {
        QFile::remove(partial);
        AppLog::overlay.error("failed to copy rendered video into RenderedComposites: %s", source);
        // On failure the original address is returned, and the source file is left in place.
        return finished;
    }
    // The renderer's and the generator's temporary files are not needed once copied.
    if (isTemporaryRender(source))
        QFile::remove(source);
    return QUrl::fromLocalFile(destination);
}

Result<QUrl> WallpaperEditorViewModel::generateAndPersistBaseLoop(const QUrl& imageURL)
{
    // The loop is 1920 x 1080: a picture decoded no larger than twice that is enough.
    const QImage picture = imageURL.isLocalFile() ? ImageImport::thumbnail(imageURL.toLocalFile(), 3840) : QImage();
    if (picture.isNull())
        return LocalVideoGenerator::makeError(LocalVideoGeneratorError::cannotCreatePixelBuffer);
    const Result<QUrl> loop = LocalVideoGenerator::generate(
        picture, QSizeF(WallpaperApplyService::kBaseLoopWidth, WallpaperApplyService::kBaseLoopHeight),
        WallpaperApplyService::kBaseLoopFps, WallpaperApplyService::kBaseLoopFrames, true);
    // The generator's error is returned as it is, and nothing is copied.
    if (!loop.ok())
        return loop.error();
    // A failed copy still returns success, pointing at the generator's own output file.
    return copyToPersistentLocation(loop.value());
}
