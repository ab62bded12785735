#pragma once
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// The small web pages of the marketplace previews. Every page carries the overlay security policy
// (naming the one media address it may load, if any); overlays are sanitised like the desktop's;
// addresses are inserted only when they are http(s), HTML-escaped; no page has a base address.
class GuardedWebView;
class QObject;
class QWidget;

namespace MarketplacePreviewPages {
// A transparent preview web view on the shared preview profile, covering `parent`, taking no
// pointer input or focus.
GuardedWebView* makePreviewView(QWidget* parent);

// Looks the host of `url` up and calls `done` with whether a preview may fetch its media there:
// an http(s) address none of whose addresses is of this machine or a local network, unless the
// marketplace's own rule allows it (MarketplaceService::mayReachLocalNetwork). Only an address
// found allowed is given to a view as its media (allowMedia). `done` is not called once `context`
// is gone.
void checkMediaAddress(const QUrl& url, QObject* context, std::function<void(bool allowed)> done);
// Makes `url` (checked above) the one media address of `view`, under the marketplace's rule for
// this machine and its network.
void allowMedia(GuardedWebView* view, const QUrl& url);

// `& < > " '` as character references.
QString htmlEscape(const QString& text);
// The address as it goes into a page: http(s) only (else empty), fully encoded, escaped.
QString pageAddress(const QUrl& url);

// The overlay laid out on a W x H stage (rounded), scaled to fit and centred; refitted on resize.
QString overlayStagePage(const QString& overlayHTML, double width, double height);
// Resizes the stage of a loaded overlay page to W x H (truncated) and fits it once.
QString stageResizeScript(double width, double height);
// A muted, looping, contained video of `url`.
QString webVideoPage(const QUrl& url);
// The animated GIF filling the page, faded in once loaded. Its image's error counts as the page
// failing: the page then sets its title to gifErrorMarker.
QString gifPage(const QUrl& url);
inline const QString gifErrorMarker = QStringLiteral("gif-error");
}
