#pragma once
// A web view for untrusted HTML overlays: nothing it shows can reach the network, read a file the
// application did not put in its base folder for it, leave its page, open windows or dialogs, or
// keep data.
// - transparent page (the video beneath shows through), JavaScript on;
// - its own off-the-record profile (no cookies, storage or cache on disk; nothing shared);
// - every document it loads is sanitised and carries the overlay content security policy first in
//   its head, whatever the document says itself (PageConfinement::document);
// - engine switches keep peer connections off UDP and send every https connection of the engine,
//   peer connections' TCP included, through a proxy of this process that connects only where
//   an allowed media address points, only for the engine's web requests (never a peer
//   connection's) and never to this machine or its network unless the address's own rule allows
//   it (PageConfinement, EngineProxy); a script at document creation
//   in every frame also removes the peer-connection interfaces: no page, from any frame, window
//   or worker, reaches the network past the request interceptor;
// - a request interceptor that blocks every request that is not local (http, https, ws, ftp, ...
//   including 127.0.0.1) and reports it through requestBlocked();
// - no file: address is readable by a page (local content may not read local files); the page's
//   relative references are served by the view's own scheme "corvana-overlay" from the base
//   folder given to loadDocument() (inside allowedBaseUrl()), and only pictures, video, sound and
//   fonts (isServableResource);
// - navigation confined: about:, data:, blob: and the view's own document scheme pass; file: only
//   inside allowedBaseUrl() (canonical paths: no "..", no symlink escapes, no sibling prefixes);
//   everything else is cancelled and reported through navigationBlocked();
// - window.open and new windows refused; alert, confirm and prompt answer nothing;
// - an optional "widget" message channel (QWebChannel): page scripts post with
//   window.webkit.messageHandlers.widget.postMessage(body); widgetMessage() receives the body;
// - loadDocument(): documents too large for an inline load (about 2 MB once percent-encoded) are
//   served from the scheme as well.
//
// Preview views (Profile::SharedPreview) share one off-the-record profile, so many small previews
// cost one network and cache context instead of one each; it goes with the last of them. Each such view may also fetch the exact
// media addresses of setAllowedMediaUrls() (http or https, compared whole, query included);
// every other remote request stays blocked. The view's policy names the same addresses
// (previewContentSecurityPolicy()).
//
// The view is a plain widget that holds the engine's own view as its only child, filling it. The
// engine lives in a module loaded with the first view (WebEngineModule), so a process that never
// shows a page never loads it; the rules below need no engine. When the module cannot be loaded,
// the view stays empty and every load fails (loadFailed, then loadFinished(false)) with the reason.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include "EngineProxy.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class GuardedWebEngineView;

class GuardedWebView : public QWidget {
    Q_OBJECT
public:
    enum class Profile {
        Private,       // a profile of its own, gone with the view
        SharedPreview, // the one off-the-record profile of every preview view
    };

    explicit GuardedWebView(QWidget* parent = nullptr);
    explicit GuardedWebView(Profile profile, QWidget* parent = nullptr);
    ~GuardedWebView() override;

    Profile profileKind() const { return m_profileKind; }
    // The exact remote addresses (http or https) this view's pages may fetch; others are ignored.
    // The engine's proxy tunnels to an https one's host only where that host's addresses are
    // public, unless `localAddressAllowed` (asked with the address) allows this machine and its
    // local network: give an address here only once its host was looked up and found allowed.
    void setAllowedMediaUrls(const QList<QUrl>& urls, std::function<bool(const QUrl& url)> localAddressAllowed = {});
    QList<QUrl> allowedMediaUrls() const { return m_allowedMedia; }
    // The shared off-the-record profile of the preview views (a QWebEngineProfile): made with the
    // first of them, gone with the last (null while there is none).
    static QObject* previewProfile();
    // The overlay policy with `media` added to the image and media sources. Addresses that are not
    // http(s) are left out; characters that would end a source are percent-encoded.
    static QString previewContentSecurityPolicy(const QList<QUrl>& media);

    // file: navigations are allowed only inside this folder; none blocks every file: navigation.
    void setAllowedBaseUrl(const std::optional<QUrl>& folder);
    std::optional<QUrl> allowedBaseUrl() const { return m_allowedBase; }

    // Adds the "widget" channel (call before loadDocument).
    void enableWidgetChannel();
    // A script run at document end in the main frame of every later load.
    void addDocumentEndScript(const QString& source);

    // Shows `html` (sanitised, under previewContentSecurityPolicy(allowedMediaUrls())) with the
    // folder `baseUrl` for its relative references: a file: folder inside allowedBaseUrl(),
    // anything else means none.
    void loadDocument(const QString& html, const QUrl& baseUrl = QUrl());
    // True when the last document was too large to load inline and came from the custom scheme.
    bool lastDocumentServedFromScheme() const { return m_servedFromScheme; }
    // Runs `source` in the page's main world; its result is dropped.
    void runJavaScript(const QString& source);
    // Stops loading the page.
    void stop();
    // The address of the page shown.
    QUrl url() const;
    // Empties the view's profile of its memory cache and visited links.
    void clearWebsiteData();

    // The page as last drawn, premultiplied, at the view's size (also while the view is not on
    // screen itself).
    QImage renderedFrame();
    // The same drawn into `into`, whose pixels are reused when it has the view's size and format
    // and nobody else holds them (no new picture for each drawing of a page that animates).
    void renderFrame(QImage& into);
    // Freezes the page: no script, timer or animation of it runs and it draws nothing until it is
    // thawed, when its animations go on from where they stood (the page is not loaded again).
    void setFrozen(bool frozen);
    bool isFrozen() const { return m_frozen; }
    // Frozen and drawing no more (a page asked to freeze first draws what it holds).
    bool isStandingStill() const;
    // Waiting, the page's new drawings are not taken in: it stays visible and shows what it drew
    // last, its scripts and animations go on, and its engine draws nothing further until that
    // drawing is taken in; let go, the latest drawing is taken in (pageRendered) at once. For a
    // viewer that shows the page's pictures at a pace of its own.
    void setDrawingWaits(bool waits);
    bool isDrawingWaiting() const { return m_drawingWaits; }
    // The engine's own view (a QWebEngineView), null when the engine could not be loaded.
    QWidget* engineView() const;

    // The rules, usable without a view.
    static bool isNavigationAllowed(const QUrl& url, const std::optional<QUrl>& allowedBase);
    static bool isRequestAllowed(const QUrl& url);
    static bool isRequestAllowed(const QUrl& url, const QList<QUrl>& allowedMedia);
    // Whether the engine may open a connection to `host` and `port` through its proxy
    // (EngineProxy): only where an https address of some view's allowedMediaUrls() points; and
    // whether that connection may then reach this machine or a local network (only when the
    // rule given with such an address allows it). The proxy passes only the engine's web
    // requests, which each view's request interceptor lets through for its own addresses alone.
    static std::optional<EngineProxy::Reach> tunnelReach(const QString& host, quint16 port);
    static bool isTunnelAllowed(const QString& host, quint16 port) { return tunnelReach(host, port).has_value(); }
    // Whether a page may load the file `path` of its base folder `folder`: a picture, video, sound
    // or font file (by its extension) inside the folder, links resolved.
    static bool isServableResource(const QString& path, const QString& folder);
    // Inline loads above this many bytes (percent-encoded) go through the custom scheme.
    static constexpr qsizetype maxInlineDocumentBytes = 2 * 1000 * 1000;
    static QByteArray documentScheme();

Q_SIGNALS:
    void navigationBlocked(const QUrl& url);
    void requestBlocked(const QUrl& url);
    void widgetMessage(const QVariant& body);
    // A load that failed, with the engine's description.
    void loadFailed(const QString& description);
    // A load ended (ok: the page is shown).
    void loadFinished(bool ok);
    void titleChanged(const QString& title);
    // The page drew a new picture (after every change of what it shows).
    void pageRendered();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Host;
    friend class Host;

    Profile m_profileKind = Profile::Private;
    QList<QUrl> m_allowedMedia;
    std::function<bool(const QUrl&)> m_mediaLocalAddressAllowed;
    std::optional<QUrl> m_allowedBase;
    bool m_servedFromScheme = false;
    bool m_frozen = false;
    bool m_drawingWaits = false;
    std::unique_ptr<Host> m_host;
    GuardedWebEngineView* m_engine = nullptr;
};
