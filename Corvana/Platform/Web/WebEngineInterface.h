#pragma once
// The line between GuardedWebView and the web engine. The engine's side (its pages, profiles,
// request interceptor, document scheme and message channel) lives in a module of its own,
// corvana-webengine.so, loaded with the first web view (WebEngineModule): a process that shows no
// page never maps the engine's libraries. Both sides include this header; nothing crosses the line
// but these virtual calls, so neither side links the other.
//
// Everything here is called on the window thread.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtPlugin>
#include <optional>

class QObject;
class QWidget;

// The scheme under which a view's large documents and the resources of its base folder are served.
inline QByteArray guardedDocumentScheme() { return QByteArrayLiteral("corvana-overlay"); }

// What the engine asks of, and tells, the GuardedWebView an engine view belongs to.
class GuardedWebViewHost {
public:
    // Whether the page may go to `url`; when not, the host reports it and the engine cancels it.
    virtual bool acceptNavigation(const QUrl& url) = 0;
    // Whether the page may fetch `url`; when not, the host reports it and the engine blocks it.
    virtual bool acceptRequest(const QUrl& url) = 0;
    // Whether the file `path` of the base folder `folder` may be served to the page.
    virtual bool isServableResource(const QString& path, const QString& folder) = 0;
    virtual void widgetMessage(const QVariant& body) = 0;
    virtual void loadFinished(bool ok) = 0;
    virtual void loadFailed(const QString& description) = 0;
    virtual void titleChanged(const QString& title) = 0;
    // The page drew a new picture.
    virtual void pageRendered() = 0;

protected:
    ~GuardedWebViewHost() = default;
};

// One view of the engine: a widget that its GuardedWebView holds as its only child. Deleting it
// deletes its page, then its profile when the profile is its own.
class GuardedWebEngineView {
public:
    enum class ScriptTime { DocumentCreation, DocumentReady };

    virtual ~GuardedWebEngineView() = default;
    virtual QWidget* widget() = 0;
    // A script run in the main world of every later document (and of its frames when `subFrames`).
    virtual void addScript(const QString& name, const QString& source, ScriptTime time, bool subFrames) = 0;
    // Adds the "widget" message channel; its messages go to the host.
    virtual void enableWidgetChannel() = 0;
    // Shows `document` as it is. With `folder` (canonical), the page's relative references are
    // served from it through the document scheme; with `fromScheme`, so is the document itself.
    virtual void showDocument(const QString& document, const std::optional<QString>& folder, bool fromScheme) = 0;
    virtual void runJavaScript(const QString& source) = 0;
    virtual void stop() = 0;
    virtual QUrl url() const = 0;
    // Empties the profile's memory cache and visited links.
    virtual void clearWebsiteData() = 0;
    // The page as last drawn, premultiplied, at the view's size, drawn into `into`: its own pixels
    // are reused when it has that size and format and nobody else holds them.
    virtual void renderFrame(QImage& into) = 0;
    // Frozen, the page runs nothing (no script, timer or animation) and draws nothing; thawed, its
    // animations go on from where they stood.
    virtual void setFrozen(bool frozen) = 0;
    // Frozen and no longer drawing: a page asked to freeze first finishes drawing what it holds.
    virtual bool isStandingStill() const = 0;
    // Waiting, what the page draws is not taken in (the page stays visible, shows what it drew
    // last, and its scripts, timers and animations go on; its engine draws nothing further until
    // that drawing is taken in); let go, its latest drawing is taken in at once.
    virtual void setDrawingWaits(bool waits) = 0;
    // The engine's profile of this view (a QWebEngineProfile).
    virtual QObject* profile() const = 0;
};

// The module's entry: it makes the views.
class GuardedWebEngine {
public:
    virtual ~GuardedWebEngine() = default;
    // A view for `host` in `parent`: on the shared preview profile, or on a profile of its own.
    virtual GuardedWebEngineView* createView(GuardedWebViewHost* host, bool sharedPreview, QWidget* parent) = 0;
    // The shared preview profile while a preview view lives (a QWebEngineProfile), else null.
    virtual QObject* previewProfile() const = 0;
};

#define GuardedWebEngine_iid "engine.corvana.GuardedWebEngine/3"
Q_DECLARE_INTERFACE(GuardedWebEngine, GuardedWebEngine_iid)
