/*
 * Puts each GuardedWebView in front of an engine view made by the loaded web engine module, with
 * the nested Host as the engine view's way back. Host answers the engine's navigation and request
 * checks with the static rules below, and turns its reports into the view's signals. Each view
 * stays in a process-wide list from construction to destruction, so tunnelReach can check the
 * media addresses of all views at once. canonicalPath supports the folder checks, which compare
 * canonical paths so that ".." and symbolic links cannot lead out of a folder.
 */
#include "GuardedWebView.h"

#include "PageConfinement.h"
#include "SharedGLContext.h"
#include "WebEngineInterface.h"
#include "WebEngineModule.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {
// Every view alive, for the engine's proxy.
QList<const GuardedWebView*>& liveViews()
{
    // Constructors add views and the destructor removes them, so tunnelReach only ever sees views
    // that are alive.
    static QList<const GuardedWebView*> views;
    return views;
}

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
    // Walks up until some prefix exists; for example, if only "/a" of "/a/b/c" exists, rest
    // becomes "/b/c" and existing becomes "/a".
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        // A path with no slash (a relative one) has no existing parent to resolve, so it is
        // returned cleaned only.
        if (slash < 0)
            return cleaned;
        rest.prepend(existing.mid(slash));
        // Stopping at "/" instead of an empty string ends the walk at the root, which always
        // exists.
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // The canonical path is empty when the path cannot be resolved; the cleaned path is then the
    // best answer.
    if (canonical.isEmpty())
        return cleaned;
    return QDir::cleanPath(canonical + rest);
}
}

// What the engine's view asks of this view and tells it.
class GuardedWebView::Host final : public GuardedWebViewHost {
public:
    explicit Host(GuardedWebView* view) : m_view(view) {}

    bool acceptNavigation(const QUrl& url) override
    {
        if (GuardedWebView::isNavigationAllowed(url, m_view->m_allowedBase))
            return true;
        // Invalid addresses are refused without being reported.
        if (url.isValid())
            Q_EMIT m_view->navigationBlocked(url);
        return false;
    }
    // Everything that stays on this machine passes, and the view's own media addresses; a file of
    // the allowed base folder only when it may be served.
    bool acceptRequest(const QUrl& url) override
    {
        if (GuardedWebView::isRequestAllowed(url, m_view->m_allowedMedia))
            return true;
        const std::optional<QUrl>& base = m_view->m_allowedBase;
        if (base && url.isLocalFile() && base->isLocalFile()
            && GuardedWebView::isServableResource(url.toLocalFile(), base->toLocalFile()))
            return true;
        // Reported once the engine is done with the request.
        QMetaObject::invokeMethod(
            m_view, [view = QPointer<GuardedWebView>(m_view), url] { if (view) Q_EMIT view->requestBlocked(url); },
            Qt::QueuedConnection);
        return false;
    }
    bool isServableResource(const QString& path, const QString& folder) override
    {
        return GuardedWebView::isServableResource(path, folder);
    }
    void widgetMessage(const QVariant& body) override { Q_EMIT m_view->widgetMessage(body); }
    void loadFinished(bool ok) override { Q_EMIT m_view->loadFinished(ok); }
    void loadFailed(const QString& description) override { Q_EMIT m_view->loadFailed(description); }
    void titleChanged(const QString& title) override { Q_EMIT m_view->titleChanged(title); }
    void pageRendered() override { Q_EMIT m_view->pageRendered(); }

private:
    GuardedWebView* m_view;
};

QByteArray GuardedWebView::documentScheme() { return guardedDocumentScheme(); }

QObject* GuardedWebView::previewProfile()
{
    GuardedWebEngine* engine = WebEngineModule::loadedEngine();
    // Null when no engine is available; this never creates a profile.
    return engine ? engine->previewProfile() : nullptr;
}

GuardedWebView::GuardedWebView(QWidget* parent) : GuardedWebView(Profile::Private, parent) {}

GuardedWebView::GuardedWebView(Profile profile, QWidget* parent)
    : QWidget(parent), m_profileKind(profile), m_host(std::make_unique<Host>(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Registered before the engine check, so the media addresses of a view without an engine still
    // count for tunnelReach.
    liveViews().append(this);
    // The shared OpenGL context must exist before the engine's view is made.
    SharedGLContext::ensure();
    GuardedWebEngine* engine = WebEngineModule::engine();
    if (!engine)
        return;
    // m_host is made in the initializer list, so the pointer handed to the engine is valid from
    // the start.
    m_engine = engine->createView(m_host.get(), profile == Profile::SharedPreview, this);
    QWidget* page = m_engine->widget();
    page->setGeometry(rect());
    setFocusProxy(page);
    m_engine->addScript(QStringLiteral("confinement"), PageConfinement::script(),
                        GuardedWebEngineView::ScriptTime::DocumentCreation, true);
}

GuardedWebView::~GuardedWebView()
{
    // Unregistered first, so the proxy stops consulting this view's addresses.
    liveViews().removeOne(this);
    // The engine's view calls back into this one until it is gone.
    delete m_engine;
    m_engine = nullptr;
}

void GuardedWebView::resizeEvent(QResizeEvent* event)
{
    if (m_engine)
        m_engine->widget()->setGeometry(rect());
    QWidget::resizeEvent(event);
}

QWidget* GuardedWebView::engineView() const { return m_engine ? m_engine->widget() : nullptr; }

void GuardedWebView::setAllowedMediaUrls(const QList<QUrl>& urls, std::function<bool(const QUrl&)> localAddressAllowed)
{
    // Replaces the whole previous list and rule.
    m_mediaLocalAddressAllowed = std::move(localAddressAllowed);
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
    // The leading space joins the sources onto "blob:"; with none, "blob:" stays last, and both %1
    // take the same text.
    const QString extra = sources.isEmpty() ? QString() : QLatin1Char(' ') + sources.join(QLatin1Char(' '));
    return QStringLiteral("default-src 'none'; img-src 'self' data: blob:%1; media-src 'self' data: blob:%1; style-src 'self' "
                          "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src 'none'; frame-src 'none'; "
                          "font-src 'self' data:; base-uri 'none'; form-action 'none'")
        .arg(extra);
}

void GuardedWebView::setAllowedBaseUrl(const std::optional<QUrl>& folder) { m_allowedBase = folder; }

void GuardedWebView::enableWidgetChannel()
{
    if (m_engine)
        m_engine->enableWidgetChannel();
}

void GuardedWebView::addDocumentEndScript(const QString& source)
{
    if (m_engine)
        m_engine->addScript(QString(), source, GuardedWebEngineView::ScriptTime::DocumentReady, false);
}

void GuardedWebView::loadDocument(const QString& html, const QUrl& baseUrl)
{
    // The policy is built from the current media list, so setAllowedMediaUrls must come before
    // this call for those addresses to load.
    const QString document = PageConfinement::document(html, previewContentSecurityPolicy(m_allowedMedia));
    // A base folder is served through the view's own scheme, and only when it lies inside the
    // allowed one.
    std::optional<QString> folder;
    // The check against the allowed base happens here, so the engine is never handed a folder
    // outside it.
    if (baseUrl.isLocalFile() && m_allowedBase && isNavigationAllowed(baseUrl, m_allowedBase))
        folder = canonicalPath(baseUrl.toLocalFile());
    // An inline document goes through a percent-encoded data: URL, which the engine caps at 2 MB.
    m_servedFromScheme = document.toUtf8().toPercentEncoding().size() > maxInlineDocumentBytes;
    if (m_engine) {
        m_engine->showDocument(document, folder, m_servedFromScheme);
        return;
    }
    // Without the engine every load fails, after the caller has connected to hear it.
    QMetaObject::invokeMethod(this, [this] {
        Q_EMIT loadFailed(WebEngineModule::error());
        Q_EMIT loadFinished(false);
    }, Qt::QueuedConnection);
}

void GuardedWebView::runJavaScript(const QString& source)
{
    if (m_engine)
        m_engine->runJavaScript(source);
}

void GuardedWebView::stop()
{
    if (m_engine)
        m_engine->stop();
}

QUrl GuardedWebView::url() const { return m_engine ? m_engine->url() : QUrl(); }

void GuardedWebView::clearWebsiteData()
{
    if (m_engine)
        m_engine->clearWebsiteData();
}

void GuardedWebView::setFrozen(bool frozen)
{
    // Returning early keeps the engine from being told the same state twice.
    if (m_frozen == frozen)
        return;
    m_frozen = frozen;
    if (m_engine)
        m_engine->setFrozen(frozen);
}

void GuardedWebView::setDrawingWaits(bool waits)
{
    if (m_drawingWaits == waits)
        return;
    m_drawingWaits = waits;
    if (m_engine)
        m_engine->setDrawingWaits(waits);
}

// Without an engine nothing draws, so being frozen is enough.
bool GuardedWebView::isStandingStill() const { return m_frozen && (!m_engine || m_engine->isStandingStill()); }

QImage GuardedWebView::renderedFrame()
{
    QImage frame;
    renderFrame(frame);
    return frame;
}

void GuardedWebView::renderFrame(QImage& into)
{
    if (m_engine) {
        m_engine->renderFrame(into);
        return;
    }
    // An empty view yields a null image, which fill leaves as it is; a size or format mismatch
    // gets a new image, and anything else is reused.
    if (size().isEmpty())
        into = QImage();
    else if (into.size() != size() || into.format() != QImage::Format_ARGB32_Premultiplied)
        into = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    into.fill(Qt::transparent);
}

bool GuardedWebView::isNavigationAllowed(const QUrl& url, const std::optional<QUrl>& allowedBase)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    // The own scheme passes only with the host "document".
    if (scheme == QLatin1String(documentScheme()))
        return url.host() == QLatin1String("document");
    if (scheme != QLatin1String("file") || !allowedBase || !allowedBase->isLocalFile())
        return false;
    const QString base = canonicalPath(allowedBase->toLocalFile());
    const QString target = canonicalPath(url.toLocalFile());
    // Root is handled apart because "/" + "/" would give "//", which no canonical path starts
    // with.
    if (base == QLatin1String("/"))
        return true;
    return target == base || target.startsWith(base + QLatin1Char('/'));
}

bool GuardedWebView::isRequestAllowed(const QUrl& url, const QList<QUrl>& allowedMedia)
{
    // Local schemes pass before any media address is compared.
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

std::optional<EngineProxy::Reach> GuardedWebView::tunnelReach(const QString& host, quint16 port)
{
    std::optional<EngineProxy::Reach> reach;
    // Checks every live view. A match whose rule allows local addresses returns anyAddress at
    // once; otherwise any match gives publicAddressesOnly, and no match gives no value.
    for (const GuardedWebView* view : liveViews())
        for (const QUrl& allowed : view->m_allowedMedia)
            if (allowed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && allowed.port(443) == port
                && allowed.host(QUrl::EncodeUnicode).compare(host, Qt::CaseInsensitive) == 0) {
                // A view with no rule set is limited to public addresses.
                if (view->m_mediaLocalAddressAllowed && view->m_mediaLocalAddressAllowed(allowed))
                    return EngineProxy::Reach::anyAddress;
                reach = EngineProxy::Reach::publicAddressesOnly;
            }
    return reach;
}

bool GuardedWebView::isRequestAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // These schemes never leave the process, so they pass without a media list.
    return scheme == QLatin1String("data") || scheme == QLatin1String("blob")
        || scheme == QLatin1String("about") || scheme == QLatin1String("qrc")
        || scheme == QLatin1String(documentScheme());
}

bool GuardedWebView::isServableResource(const QString& path, const QString& folder)
{
    // Extensions are compared in lower case, so "PNG" passes too.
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
    // The folder itself is refused, and only paths below it pass; a root folder lets every path
    // through.
    if (base.isEmpty() || target == base || !(base == QLatin1String("/") || target.startsWith(base + QLatin1Char('/'))))
        return false;
    const QFileInfo info(target);
    // isFile is checked on the canonical target, so a link inside the folder counts only when it
    // resolves to a regular file that exists and still lies inside the folder.
    return info.isFile() && kinds.contains(info.suffix().toLower());
}
