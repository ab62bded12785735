#pragma once
#include "Models/HTMLElement.h"
#include "Models/WallpaperProject.h"
#include "Services/OllamaService.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class ModelContext;
class Wallpaper;
struct Notification;

// Every piece of the editor's state and its operations: the project being edited, the one layer
// selection the panes share, the overlay elements, the canvas switches, the language-model fields,
// saving a version and saving-and-applying. Main thread only. The editor window holds it through a
// shared pointer and so does every task it starts, so a render or base loop that outlives its
// window still finishes (saves, copies, applies); only the window's own updates die with it.
//
// Panes read the state through the getters, write it through the setters and redraw on the
// signals. A layer is found by id as the first layer of project().layers with that id; an id that
// matches no layer counts as no selection.
class WallpaperEditorViewModel : public QObject, public std::enable_shared_from_this<WallpaperEditorViewModel> {
    Q_OBJECT
public:
    // The canvas and panel switches of the window (Parts on the grid, panels and sheets).
    struct ViewState {
        QSet<QUuid> pausedLayerIds;   // video layers paused on the canvas
        bool snapToGrid = false;
        bool showGrid = false;
        bool showGridSettings = false;
        int gridVerticalLines = 8;
        int gridHorizontalLines = 6;
        bool showLayersPanel = true;
        bool showingAddHTMLSheet = false;
        bool showingUploadSheet = false;
        bool operator==(const ViewState&) const = default;
    };

    // The language-model fields of the "Add HTML Overlay" sheet's generation panel.
    struct OllamaState {
        QString prompt;
        bool isGenerating = false;
        std::optional<QString> error;
        // The answer outgrew the snippet's limit: only its beginning was kept.
        bool answerCut = false;
        QString model;
        QList<OllamaService::LocalModel> availableModels;
        bool isLoadingModels = false;
        std::optional<QString> modelsError;
        std::optional<QImage> screenshotImage;
        QList<QImage> uploadedImages;
    };

    struct RenderingState {
        bool isRendering = false;
        double progress = 0;
        QString message;
        bool operator==(const RenderingState&) const = default;
    };

    // Remote media of the project on its way to a local copy, or why it could not come.
    struct MediaFetchState {
        bool isFetching = false;
        double progress = 0;          // 0 to 1, over the files being fetched
        QString message;              // what is being fetched ("Downloading “Dunes”…")
        std::optional<QString> error; // the last failure, as the editor shows it
        bool operator==(const MediaFetchState&) const = default;
    };

    // Which library wallpaper a save went to, and how it was found.
    enum class SaveTier { byId, byTitleAndAsset, byTitle };
    struct SaveResult {
        SaveTier tier;
        QUuid wallpaperId;
        QUuid versionId;
        bool stored = false; // the store accepted the save
    };

    // What Apply does with the current project.
    struct ApplyDecision {
        enum class Kind { baseLoop, composite, direct };
        Kind kind = Kind::direct;
        std::optional<QUrl> imageURL; // baseLoop: the still picture
        std::optional<QUrl> videoURL; // direct: the video started, none: nothing is started
    };

    // The snippet the sheet starts with.
    static QString defaultHTMLSnippet();

    static std::shared_ptr<WallpaperEditorViewModel> create(std::optional<QUuid> wallpaperId, WallpaperProject project,
                                                            ModelContext* modelContext);
    ~WallpaperEditorViewModel() override;

    const std::optional<QUuid>& wallpaperId() const { return m_wallpaperId; }
    ModelContext* modelContext() const { return m_context; }

    // The project. Replacing it with one of another id rebuilds the overlay elements.
    const WallpaperProject& project() const { return m_project; }
    void setProject(const WallpaperProject& project);
    // Any other change of the document (add, move, delete, duplicate layers).
    void editProject(const std::function<void(WallpaperProject&)>& edit);
    // A layer by id (the first with it), or null.
    const EditorLayer* layer(const QUuid& id) const;
    qsizetype layerIndex(const QUuid& id) const;
    // Replaces the first layer with the same id, keeping its place; false when none has it.
    bool setLayer(const EditorLayer& layer);
    bool editLayer(const QUuid& id, const std::function<void(EditorLayer&)>& edit);

    std::optional<QUuid> selectedLayerId() const { return m_selectedLayerId; }
    void setSelectedLayerId(const std::optional<QUuid>& id);
    // The selected layer when its id matches one, else null.
    const EditorLayer* selectedLayer() const;
    // A click on the ground around the canvas: no element and no layer selected.
    void clearSelection();
    // The layers panel's "Rename": selects the layer and asks the inspector for its name field.
    void requestLayerRename(const QUuid& id);

    const ViewState& viewState() const { return m_view; }
    void setViewState(const ViewState& state);
    void updateViewState(const std::function<void(ViewState&)>& edit);

    const OllamaState& ollama() const { return m_ollama; }
    void updateOllama(const std::function<void(OllamaState&)>& edit);
    // The captured canvas image becomes absent and the chosen images are emptied.
    void clearGenerationImages();

    const RenderingState& rendering() const { return m_rendering; }
    bool isRendering() const { return m_rendering.isRendering; }

    // Overlay elements.
    const QList<HTMLElement>& htmlElements() const { return m_elements; }
    const QSet<QUuid>& selectedIds() const { return m_selectedIds; }
    QString newHTMLElementHTML() const { return m_newHTMLElementHTML; }
    void setNewHTMLElementHTML(const QString& html);
    // Appends an element of the snippet and makes it the only selected one.
    void addHTMLElement(const QString& html);
    // The sheet's "Add to Canvas": adds the snippet, closes the sheet, clears the images.
    void addSnippetToCanvas();
    // The sheet's "Cancel".
    void dismissAddHTMLSheet();
    // Rebuilds the elements from the project: the first web layer, when it holds overlay HTML the
    // editor wrote, gives its parsed elements; when it holds any other page and was not moved, it
    // is one full-size element holding the page as it is; every other web layer is one element of
    // its own at its box (id = the layer's id).
    void populateElementsFromProject();
    // Brings the elements up to date with web layers added, edited or removed since the rebuild.
    void reconcileElements();
    // The overlay HTML of the elements (reconciled first).
    QString buildOverlayHTML();
    // The HTML of the project's first web layer.
    std::optional<QString> overlayHTMLFromProject() const;
    // "editorProjectLoaded": rebuild, and fall back to the posted overlay when that gives nothing.
    void handleEditorProjectLoaded(const Notification& notification);

    // Remote media: the project's image and video layers that name a web address are pointed at
    // the library's local copy of it; where the library has none yet it is downloaded first (the
    // record keeps it), with progress, and a failure is kept in mediaFetch().error. Runs when
    // the editor first comes on screen and when another project is loaded.
    void localizeRemoteMedia();
    const MediaFetchState& mediaFetch() const { return m_mediaFetch; }

    // Import: each file becomes a layer named after it (video for mp4, mov, m4v, webm, filling the
    // canvas; image otherwise, at the identity), added on top; the last one is selected.
    void addImportedFiles(const QList<QUrl>& files);

    // Saving a version: none when nothing was saved (empty project, no wallpaper found).
    std::optional<SaveResult> saveToLibrary(const std::optional<QUrl>& renderedVideoURL);
    // The project as saved: web layers replaced by one "Web" layer holding the overlay, last.
    WallpaperProject savedCopy(const QString& overlayHTML) const;
    // The wallpaper a save goes to, by the tiers: id; else title and asset (first layer an image or
    // a video); else, only without a wallpaper id, title (first layer of another kind).
    std::optional<std::pair<Wallpaper*, SaveTier>> findTargetWallpaper() const;
    // A library wallpaper by id: one row read with the id as a bound parameter.
    static Wallpaper* wallpaperWithId(ModelContext* context, const QUuid& id);
    // 640 x 360 JPEG of the project at time 0 (remote videos through their library copy) with the
    // rain and snow overlay; none when it cannot be drawn.
    std::optional<QByteArray> generateVersionThumbnail() const;
    // Rain streaks and snow flakes of the visible particle layers on transparent ground.
    std::optional<QImage> weatherEffectsThumbnailOverlay(const QSize& canvasSize) const;

    // Media lookups of the canvas capture.
    const EditorLayer* firstVisualLayer() const;
    static std::optional<QImage> captureVideoFrame(const QUrl& url);
    std::optional<QUrl> fallbackMediaURL() const;
    bool fallbackMediaIsVideo() const;
    // A remote video's library copy when the library has one on disk, else the URL itself.
    static QUrl resolveLocalURL(const QUrl& url);

    // Save and apply.
    ApplyDecision decideApply() const;
    void saveAndApply();
    std::optional<QUrl> firstVisibleStaticImageURL() const;
    // Copies a finished video into RenderedComposites under a new "<UUID>.mp4" (temporary name,
    // then rename) and removes a temporary "preview_" or "loop_" source. A failed copy is logged
    // and gives the source URL. Safe on a worker thread.
    static QUrl copyToPersistentLocation(const QUrl& finished);
    // The folder of rendered composites.
    static std::optional<QString> renderedCompositesFolder();
    // Makes the base loop of a still picture and copies it; blocking, for a worker thread.
    static Result<QUrl> generateAndPersistBaseLoop(const QUrl& imageURL);

Q_SIGNALS:
    void projectChanged();
    void selectionChanged();
    void viewStateChanged();
    void ollamaChanged();
    void renderingChanged();
    void mediaFetchChanged();
    void elementsChanged();
    void newHTMLElementHTMLChanged();
    // A save-and-apply task ended (after its save and apply).
    void applyFinished();
    void layerRenameRequested(const QUuid& id);

private:
    WallpaperEditorViewModel(std::optional<QUuid> wallpaperId, WallpaperProject project, ModelContext* modelContext);

    void setRendering(const RenderingState& state);
    void setMediaFetch(const MediaFetchState& state);
    // Every image or video layer with `remote` as its address plays `local` instead.
    void pointLayersAt(const QUrl& remote, const QUrl& local);
    void startBaseLoopTask(const QUrl& imageURL);
    void startCompositeTask(const QString& overlayHTML);
    // Saves a version that plays `video` and applies it to every display through the apply
    // service, which records each display's assignment; a project outside the library, or a video
    // not on this computer, is only played.
    void saveAndPlay(const QUrl& video, const QString& overlayHTML);
    static HTMLElement layerElement(const EditorLayer::Web& web);
    // The element a web layer stands as: a page's while it is one (below), else its box's.
    HTMLElement webLayerElement(const EditorLayer::Web& web) const;

    std::optional<QUuid> m_wallpaperId;
    ModelContext* m_context = nullptr;
    WallpaperProject m_project;
    std::optional<QUuid> m_selectedLayerId;
    ViewState m_view;
    OllamaState m_ollama;
    RenderingState m_rendering;
    MediaFetchState m_mediaFetch;
    struct Fetch {
        QString title;
        double progress = 0;
    };
    QHash<QUrl, Fetch> m_fetches; // by remote address
    std::optional<QString> m_fetchError;
    void publishFetches();
    QList<HTMLElement> m_elements;
    QSet<QUuid> m_selectedIds;
    QString m_newHTMLElementHTML;

    // Where the elements came from: the web layer whose element divs were read, with the HTML read
    // and the elements made of it; and the web layers that stand as one element each.
    struct ParsedLayer {
        QUuid layerId;
        QString html;
        QList<QUuid> elementIds;
    };
    std::optional<ParsedLayer> m_parsedLayer;
    QSet<QUuid> m_layerElementIds;
    // The first web layer when it holds a page of its own at the place the library gave it:
    // while it stays there it is one full-size element holding the page.
    QSet<QUuid> m_pageLayerIds;
};
