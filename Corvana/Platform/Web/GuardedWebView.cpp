#include "GuardedWebView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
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
// Registered when the program starts, before any QApplication can exist.
const bool schemeRegisteredAtStart = [] {
    GuardedWebView::registerDocumentScheme();
    return true;
}();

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

// Blocks every request that does not stay on this machine.
class OverlayRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit OverlayRequestInterceptor(GuardedWebView* view) : QWebEngineUrlRequestInterceptor(view), m_view(view) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (GuardedWebView::isRequestAllowed(info.requestUrl()))
            return;
        info.block(true);
        const QUrl url = info.requestUrl();
        QMetaObject::invokeMethod(
            m_view.data(), [view = m_view, url] { if (view) Q_EMIT view->requestBlocked(url); }, Qt::QueuedConnection);
    }

private:
    QPointer<GuardedWebView> m_view;
};

// Serves the view's large documents under corvana-overlay://document/<n>.
class OverlayDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    QUrl publish(const QByteArray& document)
    {
        m_documents.clear(); // one document at a time: the view shows only its latest
        const QUrl url(QStringLiteral("%1://document/%2").arg(QString::fromLatin1(GuardedWebView::documentScheme())).arg(++m_counter));
        m_documents.insert(url.path(), document);
        return url;
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const auto it = m_documents.constFind(job->requestUrl().path());
        if (job->requestMethod() != "GET" || job->requestUrl().host() != QLatin1String("document")
            || it == m_documents.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(it.value());
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }

private:
    QHash<QString, QByteArray> m_documents;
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
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme
                    | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

GuardedWebView::GuardedWebView(QWidget* parent) : QWebEngineView(parent)
{
    Q_UNUSED(schemeRegisteredAtStart);
    // A profile without a storage name is off the record: nothing is written to disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new OverlayRequestInterceptor(this));
    m_schemeHandler = new OverlayDocumentSchemeHandler(this);
    m_profile->installUrlSchemeHandler(documentScheme(), m_schemeHandler);

    m_page = new GuardedWebPage(m_profile, this);
    QWebEngineSettings* s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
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
    m_page->setBackgroundColor(Qt::transparent);
    setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::NoContextMenu);
    setPage(m_page);
}

GuardedWebView::~GuardedWebView()
{
    // The page must go before the profile it was made with.
    setPage(nullptr);
    delete m_page;
    m_page = nullptr;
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
    const QByteArray utf8 = html.toUtf8();
    // setHtml goes through a percent-encoded data: URL, which the engine caps at 2 MB.
    m_servedFromScheme = utf8.toPercentEncoding().size() > maxInlineDocumentBytes;
    if (!m_servedFromScheme) {
        m_page->setHtml(html, baseUrl);
        return;
    }
    m_page->load(m_schemeHandler->publish(utf8));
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

bool GuardedWebView::isRequestAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("blob")
        || scheme == QLatin1String("about") || scheme == QLatin1String("qrc")
        || scheme == QLatin1String(documentScheme());
}

#include "GuardedWebView.moc"
