// The web engine's side of GuardedWebView, built as the module corvana-webengine.so: everything
// that names the engine's classes lives here. GuardedWebView holds one EngineView per view and
// decides everything that needs no engine itself (WebEngineInterface.h).
#include "Platform/Web/WebEngineInterface.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <algorithm>
#include <cstring>
#include <QtGui/private/qrhi_p.h>

namespace {
// Blocks every request its view's host refuses.
class OverlayRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    OverlayRequestInterceptor(GuardedWebViewHost* host, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_host(host) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!m_host->acceptRequest(info.requestUrl()))
            info.block(true);
    }

private:
    GuardedWebViewHost* m_host;
};

// Serves each view's page under corvana-overlay://document/<n>/: the document itself (when it was
// too large to load inline) at that address, and below it the resources of the view's base
// folder (GuardedWebViewHost::isServableResource), so that relative references of the page
// resolve there. Nothing else of the machine can be reached through it.
class OverlayDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Keeps one page per view: a view shows only its latest.
    QUrl publish(const QByteArray& document, const std::optional<QString>& folder, GuardedWebViewHost* owner)
    {
        forget(owner);
        const QString key = QString::number(++m_counter);
        m_pages.insert(key, Page{document, folder, owner});
        m_latest.insert(owner, key);
        return QUrl(QStringLiteral("%1://document/%2/").arg(QString::fromLatin1(guardedDocumentScheme()), key));
    }
    void forget(const GuardedWebViewHost* owner)
    {
        if (const auto old = m_latest.constFind(owner); old != m_latest.constEnd())
            m_pages.remove(old.value());
        m_latest.remove(owner);
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        const QString path = url.path(QUrl::FullyDecoded);
        const qsizetype slash = path.indexOf(QLatin1Char('/'), 1);
        const auto page = slash > 0 ? m_pages.constFind(path.mid(1, slash - 1)) : m_pages.constEnd();
        if (job->requestMethod() != "GET" || url.host() != QLatin1String("document") || page == m_pages.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QString rest = path.mid(slash + 1);
        if (rest.isEmpty() && !page->document.isEmpty()) {
            auto* buffer = new QBuffer(job);
            buffer->setData(page->document);
            buffer->open(QIODevice::ReadOnly);
            job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
            return;
        }
        const QString file = page->folder ? QDir(*page->folder).filePath(rest) : QString();
        if (rest.isEmpty() || !page->folder || !page->owner->isServableResource(file, *page->folder)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* device = new QFile(file, job);
        if (!device->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply(QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().toLatin1(), device);
    }

private:
    struct Page {
        QByteArray document; // empty when the document was loaded inline
        std::optional<QString> folder;
        GuardedWebViewHost* owner; // its view forgets the page before it goes
    };
    QHash<QString, Page> m_pages;
    QHash<const GuardedWebViewHost*, QString> m_latest;
    int m_counter = 0;
};

// Receives the "widget" channel's messages.
class OverlayWidgetChannel : public QObject {
    Q_OBJECT
public:
    OverlayWidgetChannel(GuardedWebViewHost* host, QObject* parent) : QObject(parent), m_host(host) {}
    Q_INVOKABLE void postMessage(const QVariant& body) { m_host->widgetMessage(body); }

private:
    GuardedWebViewHost* m_host;
};

class GuardedWebPage : public QWebEnginePage {
public:
    GuardedWebPage(QWebEngineProfile* profile, GuardedWebViewHost* host, QObject* parent)
        : QWebEnginePage(profile, parent), m_host(host)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return m_host->acceptNavigation(url); }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    GuardedWebViewHost* m_host;
};

// A profile without a storage name is off the record: nothing is written to disk.
void configureOffTheRecord(QWebEngineProfile* profile)
{
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
}

struct SharedPreviewProfile {
    QWebEngineProfile* profile = nullptr;
    OverlayDocumentSchemeHandler* documents = nullptr;
    int views = 0; // preview views alive on it
};

SharedPreviewProfile& sharedPreviewState()
{
    static SharedPreviewProfile shared;
    return shared;
}

SharedPreviewProfile& sharedPreview()
{
    SharedPreviewProfile& shared = sharedPreviewState();
    if (!shared.profile) {
        // Lives while preview views do (releaseSharedPreview); the application owns it, so that
        // one left at exit goes with it.
        shared.profile = new QWebEngineProfile(QCoreApplication::instance());
        configureOffTheRecord(shared.profile);
        shared.documents = new OverlayDocumentSchemeHandler(shared.profile);
        shared.profile->installUrlSchemeHandler(guardedDocumentScheme(), shared.documents);
    }
    return shared;
}

// After the last preview view's page is gone: its profile (network and cache context) goes too, and
// the next preview view makes a new one.
void releaseSharedPreview()
{
    SharedPreviewProfile& shared = sharedPreviewState();
    if (--shared.views > 0)
        return;
    QWebEngineProfile* profile = shared.profile;
    shared = {};
    delete profile;
}

struct ShownDocument {
    QString document;
    std::optional<QString> folder;
    bool fromScheme = false;
};

class EngineView : public QWebEngineView, public GuardedWebEngineView {
public:
    EngineView(GuardedWebViewHost* host, bool preview, QWidget* parent)
        : QWebEngineView(parent), m_host(host), m_sharedPreview(preview)
    {
        auto* interceptor = new OverlayRequestInterceptor(host, this);
        if (preview) {
            SharedPreviewProfile& shared = sharedPreview();
            m_profile = shared.profile;
            m_documents = shared.documents;
            ++shared.views;
            m_page = new GuardedWebPage(m_profile, host, this);
            m_page->setUrlRequestInterceptor(interceptor);
        } else {
            m_profile = new QWebEngineProfile(this);
            configureOffTheRecord(m_profile);
            m_profile->setUrlRequestInterceptor(interceptor);
            m_documents = new OverlayDocumentSchemeHandler(this);
            m_profile->installUrlSchemeHandler(guardedDocumentScheme(), m_documents);
            m_page = new GuardedWebPage(m_profile, host, this);
        }
        setUpPage();
    }

    ~EngineView() override
    {
        // A freeze still waiting for its script does nothing now.
        ++m_freezeTurn;
        if (m_sharedPreview && sharedPreviewState().documents == m_documents)
            m_documents->forget(m_host);
        // The page must go before the profile it was made with.
        setPage(nullptr);
        delete m_page;
        m_page = nullptr;
        if (m_sharedPreview)
            releaseSharedPreview();
    }

    QWidget* widget() override { return this; }

    void addScript(const QString& name, const QString& source, ScriptTime time, bool subFrames) override
    {
        QWebEngineScript script;
        if (!name.isEmpty())
            script.setName(name);
        script.setSourceCode(source);
        script.setInjectionPoint(time == ScriptTime::DocumentCreation ? QWebEngineScript::DocumentCreation
                                                                      : QWebEngineScript::DocumentReady);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(subFrames);
        m_page->scripts().insert(script);
    }

    void enableWidgetChannel() override
    {
        if (m_channel)
            return;
        m_channel = new QWebChannel(this);
        m_channel->registerObject(QStringLiteral("widget"), new OverlayWidgetChannel(m_host, this));
        m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

        QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        library.open(QIODevice::ReadOnly);
        // Page scripts post before the channel is up: queue until it is.
        const QString shim = QStringLiteral(R"JS(
(function(){
  var queue = [], target = null;
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  window.webkit.messageHandlers.widget = { postMessage: function(body){ if (target) target.postMessage(body); else queue.push(body); } };
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function(channel){
    target = channel.objects.widget;
    queue.forEach(function(body){ target.postMessage(body); });
    queue = [];
  });
})();
)JS");
        addScript(QStringLiteral("widget-channel"), QString::fromUtf8(library.readAll()) + shim,
                  ScriptTime::DocumentCreation, false);
    }

    void showDocument(const QString& document, const std::optional<QString>& folder, bool fromScheme) override
    {
        m_document = ShownDocument{document, folder, fromScheme};
        m_reloadOnThaw = false;
        presentDocument(*m_document);
    }

    void presentDocument(const ShownDocument& shown)
    {
        const QString& document = shown.document;
        const std::optional<QString>& folder = shown.folder;
        const bool fromScheme = shown.fromScheme;
        if (!fromScheme && !folder) {
            m_documents->forget(m_host);
            m_page->setHtml(document, QUrl());
            return;
        }
        const QUrl address = m_documents->publish(fromScheme ? document.toUtf8() : QByteArray(), folder, m_host);
        if (fromScheme)
            m_page->load(address);
        else
            m_page->setHtml(document, address);
    }

    void runJavaScript(const QString& source) override { m_page->runJavaScript(source); }
    void stop() override { QWebEngineView::stop(); }
    QUrl url() const override { return QWebEngineView::url(); }

    void clearWebsiteData() override
    {
        m_profile->clearHttpCache();
        m_profile->clearAllVisitedLinks();
    }

    void renderFrame(QImage& into) override
    {
        // A page that animates has a picture taken of it for every drawing: it is taken into the
        // given buffer, with no frame-sized block made on the way.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = size() * ratio;
        if (pixels.isEmpty()) {
            into = QImage();
            return;
        }
        if (into.size() != pixels || into.format() != QImage::Format_ARGB32_Premultiplied)
            into = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        into.setDevicePixelRatio(ratio);
        if (readDrawnPicture(into))
            return;
        // Drawn as grab() draws: the drawing surface draws its scene again and reads it back into
        // pictures of its own on the way.
        into.fill(Qt::transparent);
        m_grabbing = true;
        render(&into, QPoint(), QRegion(rect()), DrawWindowBackground | DrawChildren | IgnoreMask);
        m_grabbing = false;
    }

    void setFrozen(bool frozen) override
    {
        const quint64 turn = ++m_freezeTurn;
        m_frozen = frozen;
        if (!frozen) {
            if (m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
                m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
            show();
            m_page->setVisible(true);
            // The page's process died while it stood still: it is shown again now.
            if (m_reloadOnThaw && m_document) {
                m_reloadOnThaw = false;
                presentDocument(*m_document);
                return;
            }
            m_page->runJavaScript(QString::fromLatin1(playFrozenAnimations), QWebEngineScript::ApplicationWorld);
            return;
        }
        // A frozen page's clock goes on: its running animations are stopped where they stand first.
        // Then, once the page has drawn what it holds, the view is hidden (neither the page nor its
        // drawing surface draws) and the page is frozen (no script or timer of it runs).
        m_animationsStopped = false;
        m_settling.start();
        m_page->runJavaScript(QString::fromLatin1(pauseRunningAnimations), QWebEngineScript::ApplicationWorld,
                              [this, turn](const QVariant&) {
                                  if (turn == m_freezeTurn)
                                      m_animationsStopped = true;
                              });
        hideOnceDrawn(turn);
    }

    bool isStandingStill() const override { return isHidden(); }

    void setDrawingWaits(bool waits) override { m_drawingWaits = waits; }

    QObject* profile() const override { return m_profile; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A drawing surface takes in the engine's latest drawing (and lets the engine draw the
        // next one) on a timer of its own: while the drawing waits, that timer goes unheard. It
        // keeps running, so the surface takes the drawing in a few milliseconds after it is let go.
        if (m_drawingWaits && event->type() == QEvent::Timer && isWatchedSurface(watched))
            return true;
        // A surface made to change size, hidden, shown or moved makes its texture and the target
        // that draws into it anew, on the spot or at its next drawing: what it drew into last may
        // be gone until it draws again.
        if (watched == m_drawnSurface) {
            switch (event->type()) {
            case QEvent::Resize:
            case QEvent::Hide:
            case QEvent::Show:
            case QEvent::ParentChange:
            case QEvent::ScreenChangeInternal:
            case QEvent::WindowChangeInternal:
            case QEvent::PlatformSurface:
            case QEvent::DeferredDelete:
                m_drawnTarget = nullptr;
                break;
            default:
                break;
            }
        }
        return QWebEngineView::eventFilter(watched, event);
    }

    bool event(QEvent* event) override
    {
        // The engine makes the page's drawing surface as a child of this view, and makes it again
        // when another process or document takes the page over: each is watched from when it comes
        // (once built, after this event), not from when the engine puts it in front, which may be
        // some turns of the event loop later.
        if (event->type() == QEvent::ChildAdded)
            QMetaObject::invokeMethod(this, [this] { watchRendering(); }, Qt::QueuedConnection);
        return QWebEngineView::event(event);
    }

private:
    void setUpPage()
    {
        QWebEngineSettings* s = m_page->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        connect(m_page, &QWebEnginePage::featurePermissionRequested, m_page,
                [page = m_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                    page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                m_host->loadFailed(info.errorString());
        });
        connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) { m_host->loadFinished(ok); });
        // The process running the page died (killed when memory ran short, or crashed): the view
        // would stay empty, so the page is shown again (once thawed, when it stands still).
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                    if (status == QWebEnginePage::NormalTerminationStatus || !m_document)
                        return;
                    QMetaObject::invokeMethod(this, [this, status, code] { renderProcessDied(int(status), code); },
                                              Qt::QueuedConnection);
                });
        connect(this, &QWebEngineView::titleChanged, this, [this](const QString& title) { m_host->titleChanged(title); });
        m_page->setBackgroundColor(Qt::transparent);
        setAttribute(Qt::WA_TranslucentBackground);
        setContextMenuPolicy(Qt::NoContextMenu);
        setPage(m_page);
    }

    void renderProcessDied(int status, int code)
    {
        // A page that takes its process down as soon as it runs is not started over and over: a
        // page whose process dies a fourth time less than a minute after the time before stays
        // empty.
        if (!m_sinceDeath.isValid() || m_sinceDeath.hasExpired(60000))
            m_deathsInARow = 0;
        m_sinceDeath.start();
        if (++m_deathsInARow > 3) {
            qWarning("web page: its process ended again (status %d, code %d); the page stays empty", status, code);
            return;
        }
        qWarning("web page: its process ended (status %d, code %d); showing the page again", status, code);
        if (m_frozen)
            m_reloadOnThaw = true;
        else
            presentDocument(*m_document);
    }

    // A page asked to stand still right after it loaded may not have drawn what it holds yet (on a
    // busy machine its first pictures come a part at a time, many tenths of a second apart): hidden
    // then, it would show nothing or a part of itself until thawed. It is hidden once its animations
    // were stopped and it has drawn nothing for a second since it was asked, or at the latest a few
    // seconds after (a page drawing from a timer of its own goes on drawing until frozen; and while
    // a page is pictured without pause the script's answer can be slow to come).
    void hideOnceDrawn(quint64 turn)
    {
        constexpr qint64 quietMs = 1000;
        constexpr qint64 longestMs = 5000;
        const qint64 sinceAsked = m_settling.elapsed();
        const qint64 sinceDrawn = m_lastDrawing.isValid() ? std::min(m_lastDrawing.elapsed(), sinceAsked) : sinceAsked;
        if ((!m_animationsStopped || sinceDrawn < quietMs) && sinceAsked < longestMs) {
            const qint64 wait = m_animationsStopped ? quietMs - sinceDrawn : 100;
            QTimer::singleShot(int(std::clamp<qint64>(wait, 1, longestMs - sinceAsked)), this, [this, turn] {
                // Drawings that came in while this waited are handled first.
                QMetaObject::invokeMethod(this, [this, turn] {
                    if (turn == m_freezeTurn)
                        hideOnceDrawn(turn);
                }, Qt::QueuedConnection);
            });
            return;
        }
        hide();
        m_page->setVisible(false);
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    }

    // The target the surface's scene is drawn into (a texture of the surface's size), where the
    // drawing API has one.
    static QRhiTextureRenderTarget* drawingTarget(QQuickWidget* surface)
    {
        QQuickWindow* window = surface->quickWindow();
        QSGRendererInterface* renderer = window ? window->rendererInterface() : nullptr;
        if (!renderer || !QSGRendererInterface::isApiRhiBased(renderer->graphicsApi()))
            return nullptr;
        return static_cast<QRhiTextureRenderTarget*>(renderer->getResource(window, QSGRendererInterface::RhiRedirectRenderTarget));
    }

    // Reads what the page's drawing surface drew last (its scene is drawn into a texture on this
    // thread, and each picture is taken after a drawing) straight into `into`, a picture of the
    // view's size: the texture's pixels come back into one buffer kept from one picture to the
    // next and are turned into `into` row by row. False, with `into` untouched, where that cannot
    // be done (no single surface covering the view, a drawing API without a texture read-back, a
    // texture of another size or format).
    bool readDrawnPicture(QImage& into)
    {
        if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
            return false;
        QQuickWidget* surface = nullptr;
        for (QQuickWidget* child : findChildren<QQuickWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible())
                continue;
            if (surface)
                return false;
            surface = child;
        }
        if (!surface || surface->geometry() != rect())
            return false;
        // Only the target the surface drew into at its last drawing, if nothing made it anew since.
        QRhiTextureRenderTarget* target = surface == m_drawnSurface ? m_drawnTarget : nullptr;
        if (!target || drawingTarget(surface) != target)
            return false;
        QQuickWindow* window = surface->quickWindow();
        auto* rhi = static_cast<QRhi*>(window->rendererInterface()->getResource(window, QSGRendererInterface::RhiResource));
        if (!rhi)
            return false;
        const QRhiTextureRenderTargetDescription description = target->description();
        if (description.cendColorAttachments() - description.cbeginColorAttachments() != 1)
            return false;
        const QRhiColorAttachment* colour = description.cbeginColorAttachments();
        QRhiTexture* texture = colour->resolveTexture() ? colour->resolveTexture() : colour->texture();
        if (!texture || texture->format() != QRhiTexture::RGBA8 || texture->pixelSize() != into.size())
            return false;
        QRhiCommandBuffer* commands = nullptr;
        if (rhi->beginOffscreenFrame(&commands) != QRhi::FrameOpSuccess)
            return false;
        QRhiResourceUpdateBatch* batch = rhi->nextResourceUpdateBatch();
        batch->readBackTexture(QRhiReadbackDescription(texture), &m_readBack);
        commands->resourceUpdate(batch);
        rhi->endOffscreenFrame();
        const int width = into.width(), height = into.height();
        if (m_readBack.pixelSize != into.size() || m_readBack.data.size() < qsizetype(width) * height * 4)
            return false;
        // Premultiplied RGBA bytes, bottom row first where the API puts the origin at the bottom;
        // the picture wants premultiplied ARGB words.
        const bool bottomUp = rhi->isYUpInFramebuffer();
        const auto* pixels = reinterpret_cast<const quint32*>(m_readBack.data.constData());
        for (int y = 0; y < height; ++y)
            rgbaToArgb(pixels + qsizetype(bottomUp ? height - 1 - y : y) * width, reinterpret_cast<quint32*>(into.scanLine(y)),
                       width);
        return true;
    }

    // Turns `count` RGBA words (bytes R, G, B, A in memory) into ARGB words: red and blue change
    // places. Eight at a time through a block of its own, so that the compiler turns each eight
    // into a few vector instructions (the two rows may overlap as far as it knows); this runs over
    // every pixel of every picture of a page that animates.
    static void rgbaToArgb(const quint32* from, quint32* to, int count)
    {
        constexpr int block = 8;
        const auto swapped = [](quint32 p) { return (p & 0xff00ff00u) | ((p & 0xffu) << 16) | ((p >> 16) & 0xffu); };
        int x = 0;
        for (; x + block <= count; x += block) {
            quint32 words[block];
            for (int i = 0; i < block; ++i)
                words[i] = swapped(from[x + i]);
            std::memcpy(to + x, words, sizeof words);
        }
        for (; x < count; ++x)
            to[x] = swapped(from[x]);
    }

    // Watches every drawing surface of this view not watched yet: the one in front, one the
    // engine has made but not put in front yet, and one it no longer shows (which, hidden, draws
    // nothing).
    void watchRendering()
    {
        m_watchedSurfaces.removeIf([](const QPointer<QQuickWidget>& surface) { return surface.isNull(); });
        for (QQuickWidget* surface : findChildren<QQuickWidget*>(Qt::FindDirectChildrenOnly)) {
            if (m_watchedSurfaces.contains(surface))
                continue;
            m_watchedSurfaces.append(surface);
            surface->installEventFilter(this);
            // The surface draws on this thread; a drawing made for renderedFrame() itself is no change.
            connect(surface->quickWindow(), &QQuickWindow::afterRendering, this, [this, surface] {
                // What the surface drew into: read back after this drawing, while nothing has made
                // the surface draw elsewhere since (eventFilter).
                m_drawnSurface = surface;
                m_drawnTarget = drawingTarget(surface);
                if (m_grabbing)
                    return;
                m_lastDrawing.start();
                QMetaObject::invokeMethod(this, [this] { m_host->pageRendered(); }, Qt::QueuedConnection);
            }, Qt::DirectConnection);
        }
    }

    bool isWatchedSurface(QObject* object) const
    {
        return std::any_of(m_watchedSurfaces.begin(), m_watchedSurfaces.end(),
                           [object](const QPointer<QQuickWidget>& surface) { return surface == object; });
    }

    GuardedWebViewHost* m_host;
    bool m_sharedPreview;
    QWebEngineProfile* m_profile = nullptr;
    GuardedWebPage* m_page = nullptr;
    OverlayDocumentSchemeHandler* m_documents = nullptr;
    QWebChannel* m_channel = nullptr;
    // A surface that goes is dropped from the list before another can take its address.
    QList<QPointer<QQuickWidget>> m_watchedSurfaces;
    bool m_grabbing = false;
    // Where the drawing surface's pixels are read back to: kept, so that its buffer is reused.
    QRhiReadbackResult m_readBack;
    // The surface that drew last and the target it drew into (null once it may be gone).
    QPointer<QQuickWidget> m_drawnSurface;
    QRhiTextureRenderTarget* m_drawnTarget = nullptr;
    // The document last shown, shown again when the page's process dies.
    std::optional<ShownDocument> m_document;
    bool m_frozen = false;
    bool m_drawingWaits = false;
    bool m_reloadOnThaw = false;
    int m_deathsInARow = 0;
    QElapsedTimer m_sinceDeath;
    // Counts the calls of setFrozen(): a freeze waiting for its script goes ahead only if no later
    // call came meanwhile.
    quint64 m_freezeTurn = 0;
    // When the page last drew, and since when a freeze waits for it to have drawn what it holds.
    QElapsedTimer m_lastDrawing;
    QElapsedTimer m_settling;
    bool m_animationsStopped = false;

    // Run in a world of their own: the page sees neither the scripts nor the list they keep.
    static constexpr const char* pauseRunningAnimations = R"JS(
(function(){
  var running = document.getAnimations ? document.getAnimations().filter(function(a){ return a.playState === 'running'; }) : [];
  running.forEach(function(a){ a.pause(); });
  window.corvanaFrozenAnimations = (window.corvanaFrozenAnimations || []).concat(running);
})();
)JS";
    static constexpr const char* playFrozenAnimations = R"JS(
(function(){
  (window.corvanaFrozenAnimations || []).forEach(function(a){ if (a.playState === 'paused') a.play(); });
  window.corvanaFrozenAnimations = [];
})();
)JS";
};

// Registered when the module is loaded: before the engine's first profile (the engine takes no
// scheme after it has started).
void registerDocumentScheme()
{
    if (QWebEngineUrlScheme::schemeByName(guardedDocumentScheme()).name() == guardedDocumentScheme())
        return;
    QWebEngineUrlScheme scheme(guardedDocumentScheme());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Neither local nor allowed local access: a page served from it can read no file: address.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}
}

class GuardedWebEngineModule : public QObject, public GuardedWebEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID GuardedWebEngine_iid)
    Q_INTERFACES(GuardedWebEngine)
public:
    GuardedWebEngineModule() { registerDocumentScheme(); }

    GuardedWebEngineView* createView(GuardedWebViewHost* host, bool sharedPreview, QWidget* parent) override
    {
        return new EngineView(host, sharedPreview, parent);
    }
    QObject* previewProfile() const override { return sharedPreviewState().profile; }
};

#include "GuardedWebEngineModule.moc"
