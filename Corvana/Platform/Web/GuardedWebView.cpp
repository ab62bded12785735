#include "GuardedWebView.h"

#include "PageConfinement.h"
#include "SharedGLContext.h"

#include <QBuffer>
#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QChildEvent>
#include <QQuickWidget>
#include <QQuickWindow>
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

namespace {
// Registered when the program starts, before any QApplication can exist (and so before the web
// engine reads its switches).
const bool schemeRegisteredAtStart = [] {
    GuardedWebView::registerDocumentScheme();
    PageConfinement::applyEngineSwitches();
    return true;
}();

bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The canonical form of an absolute path that may not exist yet: the deepest existing folder with
// its links resolved, then the rest as written (cleanPath has already removed "." and "..").
QString canonicalPath(const QString& path)
{
    QString cleaned = QDir::cleanPath(path);
    QString existing = cleaned;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return cleaned;
        rest.prepend(existing.mid(slash));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return cleaned;
    return QDir::cleanPath(canonical + rest);
}
}

// Blocks every request that does not stay on this machine, but the view's own media addresses.
class OverlayRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit OverlayRequestInterceptor(GuardedWebView* view) : QWebEngineUrlRequestInterceptor(view), m_view(view) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (GuardedWebView::isRequestAllowed(info.requestUrl(), m_view ? m_view->m_allowedMedia : QList<QUrl>()))
            return;
        if (m_view && m_view->m_allowedBase && info.requestUrl().isLocalFile() && m_view->m_allowedBase->isLocalFile()
            && GuardedWebView::isServableResource(info.requestUrl().toLocalFile(), m_view->m_allowedBase->toLocalFile()))
            return;
        info.block(true);
        const QUrl url = info.requestUrl();
        QMetaObject::invokeMethod(
            m_view.data(), [view = m_view, url] { if (view) Q_EMIT view->requestBlocked(url); }, Qt::QueuedConnection);
    }

private:
    QPointer<GuardedWebView> m_view;
};

// Serves each view's page under corvana-overlay://document/<n>/: the document itself (when it was
// too large to load inline) at that address, and below it the resources of the view's base
// folder (GuardedWebView::isServableResource), so that relative references of the page resolve
// there. Nothing else of the machine can be reached through it.
class OverlayDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Keeps one page per view: a view shows only its latest.
    QUrl publish(const QByteArray& document, const std::optional<QString>& folder, const QObject* owner)
    {
        forget(owner);
        const QString key = QString::number(++m_counter);
        m_pages.insert(key, Page{document, folder});
        m_latest.insert(owner, key);
        return QUrl(QStringLiteral("%1://document/%2/").arg(QString::fromLatin1(GuardedWebView::documentScheme()), key));
    }
    void forget(const QObject* owner)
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
        if (rest.isEmpty() || !page->folder || !GuardedWebView::isServableResource(file, *page->folder)) {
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
    };
    QHash<QString, Page> m_pages;
    QHash<const QObject*, QString> m_latest;
    int m_counter = 0;
};

// Receives the "widget" channel's messages.
class OverlayWidgetChannel : public QObject {
    Q_OBJECT
public:
    explicit OverlayWidgetChannel(GuardedWebView* view) : QObject(view), m_view(view) {}
    Q_INVOKABLE void postMessage(const QVariant& body) { Q_EMIT m_view->widgetMessage(body); }

private:
    GuardedWebView* m_view;
};

class GuardedWebPage : public QWebEnginePage {
public:
    GuardedWebPage(QWebEngineProfile* profile, GuardedWebView* view) : QWebEnginePage(profile, view), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (GuardedWebView::isNavigationAllowed(url, m_view->allowedBaseUrl()))
            return true;
        if (url.isValid())
            Q_EMIT m_view->navigationBlocked(url);
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    GuardedWebView* m_view;
};

QByteArray GuardedWebView::documentScheme() { return QByteArrayLiteral("corvana-overlay"); }

void GuardedWebView::registerDocumentScheme()
{
    if (QWebEngineUrlScheme::schemeByName(documentScheme()).name() == documentScheme())
        return;
    QWebEngineUrlScheme scheme(documentScheme());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Neither local nor allowed local access: a page served from it can read no file: address.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {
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
        shared.profile->installUrlSchemeHandler(GuardedWebView::documentScheme(), shared.documents);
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
}

QWebEngineProfile* GuardedWebView::previewProfile() { return sharedPreviewState().profile; }

GuardedWebView::GuardedWebView(QWidget* parent) : GuardedWebView(Profile::Private, parent) {}

// The shared OpenGL context must exist before the view (and the engine behind it) is made.
GuardedWebView::GuardedWebView(Profile profile, QWidget* parent)
    : QWebEngineView((SharedGLContext::ensure(), parent)), m_profileKind(profile)
{
    Q_UNUSED(schemeRegisteredAtStart);
    auto* interceptor = new OverlayRequestInterceptor(this);
    if (profile == Profile::SharedPreview) {
        m_profile = sharedPreview().profile;
        m_schemeHandler = sharedPreview().documents;
        ++sharedPreview().views;
        m_page = new GuardedWebPage(m_profile, this);
        m_page->setUrlRequestInterceptor(interceptor);
    } else {
        m_profile = new QWebEngineProfile(this);
        configureOffTheRecord(m_profile);
        m_profile->setUrlRequestInterceptor(interceptor);
        m_schemeHandler = new OverlayDocumentSchemeHandler(this);
        m_profile->installUrlSchemeHandler(documentScheme(), m_schemeHandler);
        m_page = new GuardedWebPage(m_profile, this);
    }
    setUpPage();
}

void GuardedWebView::setUpPage()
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
            Q_EMIT loadFailed(info.errorString());
    });
    QWebEngineScript confinement;
    confinement.setName(QStringLiteral("confinement"));
    confinement.setSourceCode(PageConfinement::script());
    confinement.setInjectionPoint(QWebEngineScript::DocumentCreation);
    confinement.setWorldId(QWebEngineScript::MainWorld);
    confinement.setRunsOnSubFrames(true);
    m_page->scripts().insert(confinement);
    m_page->setBackgroundColor(Qt::transparent);
    setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::NoContextMenu);
    setPage(m_page);
}

GuardedWebView::~GuardedWebView()
{
    if (m_profileKind == Profile::SharedPreview && m_schemeHandler && sharedPreviewState().documents == m_schemeHandler)
        m_schemeHandler->forget(this);
    // The page must go before the profile it was made with.
    setPage(nullptr);
    delete m_page;
    m_page = nullptr;
    if (m_profileKind == Profile::SharedPreview)
        releaseSharedPreview();
}

void GuardedWebView::setAllowedMediaUrls(const QList<QUrl>& urls)
{
    m_allowedMedia.clear();
    for (const QUrl& url : urls)
        if (isWebScheme(url) && url.isValid() && !url.host().isEmpty())
            m_allowedMedia.append(url.adjusted(QUrl::RemoveFragment));
}

QString GuardedWebView::previewContentSecurityPolicy(const QList<QUrl>& media)
{
    QStringList sources;
    for (const QUrl& url : media) {
        if (!isWebScheme(url) || !url.isValid() || url.host().isEmpty())
            continue;
        QByteArray text = url.adjusted(QUrl::RemoveFragment).toEncoded();
        // A source ends at white space, ';' or ','; quotes would end the attribute it sits in.
        text.replace(';', "%3B").replace(',', "%2C").replace('\'', "%27").replace('"', "%22");
        sources.append(QString::fromLatin1(text));
    }
    const QString extra = sources.isEmpty() ? QString() : QLatin1Char(' ') + sources.join(QLatin1Char(' '));
    return QStringLiteral("default-src 'none'; img-src 'self' data: blob:%1; media-src 'self' data: blob:%1; style-src 'self' "
                          "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src 'none'; frame-src 'none'; "
                          "font-src 'self' data:; base-uri 'none'; form-action 'none'")
        .arg(extra);
}

void GuardedWebView::setAllowedBaseUrl(const std::optional<QUrl>& folder) { m_allowedBase = folder; }

void GuardedWebView::enableWidgetChannel()
{
    if (m_channel)
        return;
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("widget"), new OverlayWidgetChannel(this));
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
    QWebEngineScript script;
    script.setName(QStringLiteral("widget-channel"));
    script.setSourceCode(QString::fromUtf8(library.readAll()) + shim);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

void GuardedWebView::addDocumentEndScript(const QString& source)
{
    QWebEngineScript script;
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

void GuardedWebView::loadDocument(const QString& html, const QUrl& baseUrl)
{
    const QString document = PageConfinement::document(html, previewContentSecurityPolicy(m_allowedMedia));
    const QByteArray utf8 = document.toUtf8();
    // A base folder is served through the view's own scheme, and only when it lies inside the
    // allowed one.
    std::optional<QString> folder;
    if (baseUrl.isLocalFile() && m_allowedBase && isNavigationAllowed(baseUrl, m_allowedBase))
        folder = canonicalPath(baseUrl.toLocalFile());
    // setHtml goes through a percent-encoded data: URL, which the engine caps at 2 MB.
    m_servedFromScheme = utf8.toPercentEncoding().size() > maxInlineDocumentBytes;
    if (!m_servedFromScheme && !folder) {
        m_schemeHandler->forget(this);
        m_page->setHtml(document, QUrl());
        return;
    }
    const QUrl address = m_schemeHandler->publish(m_servedFromScheme ? utf8 : QByteArray(), folder, this);
    if (m_servedFromScheme)
        m_page->load(address);
    else
        m_page->setHtml(document, address);
}

bool GuardedWebView::isNavigationAllowed(const QUrl& url, const std::optional<QUrl>& allowedBase)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (scheme == QLatin1String(documentScheme()))
        return url.host() == QLatin1String("document");
    if (scheme != QLatin1String("file") || !allowedBase || !allowedBase->isLocalFile())
        return false;
    const QString base = canonicalPath(allowedBase->toLocalFile());
    const QString target = canonicalPath(url.toLocalFile());
    if (base == QLatin1String("/"))
        return true;
    return target == base || target.startsWith(base + QLatin1Char('/'));
}

bool GuardedWebView::isRequestAllowed(const QUrl& url, const QList<QUrl>& allowedMedia)
{
    if (isRequestAllowed(url))
        return true;
    // The engine may spell an address with other escapes than the page did: compare decoded.
    const QUrl bare = url.adjusted(QUrl::RemoveFragment);
    if (!isWebScheme(bare))
        return false;
    const QString key = bare.toString(QUrl::FullyDecoded);
    return std::any_of(allowedMedia.begin(), allowedMedia.end(),
                       [&](const QUrl& allowed) { return allowed.toString(QUrl::FullyDecoded) == key; });
}

bool GuardedWebView::isRequestAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("data") || scheme == QLatin1String("blob")
        || scheme == QLatin1String("about") || scheme == QLatin1String("qrc")
        || scheme == QLatin1String(documentScheme());
}

bool GuardedWebView::isServableResource(const QString& path, const QString& folder)
{
    static const QStringList kinds = {
        // pictures
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"), QStringLiteral("webp"),
        QStringLiteral("bmp"), QStringLiteral("avif"),
        // video and sound
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("webm"), QStringLiteral("mp3"),
        QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("wav"), QStringLiteral("ogg"), QStringLiteral("oga"),
        QStringLiteral("opus"), QStringLiteral("flac"),
        // fonts
        QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("woff"), QStringLiteral("woff2"),
    };
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString base = canonicalPath(folder);
    const QString target = canonicalPath(path);
    if (base.isEmpty() || target == base || !(base == QLatin1String("/") || target.startsWith(base + QLatin1Char('/'))))
        return false;
    const QFileInfo info(target);
    return info.isFile() && kinds.contains(info.suffix().toLower());
}

#include "GuardedWebView.moc"

bool GuardedWebView::event(QEvent* event)
{
    // The page's drawing surface is made (and made again) by the engine as pages load.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        QMetaObject::invokeMethod(this, &GuardedWebView::watchRendering, Qt::QueuedConnection);
    return QWebEngineView::event(event);
}

void GuardedWebView::watchRendering()
{
    auto* surface = qobject_cast<QQuickWidget*>(focusProxy());
    if (!surface || m_watchedSurface == surface)
        return;
    m_watchedSurface = surface;
    // The surface draws on this thread; a drawing made for renderedFrame() itself is no change.
    connect(surface->quickWindow(), &QQuickWindow::afterRendering, this, [this] {
        if (!m_grabbing)
            QMetaObject::invokeMethod(this, &GuardedWebView::pageRendered, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

QImage GuardedWebView::renderedFrame()
{
    m_grabbing = true;
    const QImage frame = grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_grabbing = false;
    return frame;
}

