#pragma once
// What every page the application shows runs under, besides the view's own request and
// navigation rules (GuardedWebView):
// - engineSwitches(): web-engine switches for the whole program: peer connections may use no UDP
//   at all; every https connection of the engine, peer connections' TCP included, goes through the
//   proxy of this process (EngineProxy), loopback addresses too; the engine looks up no name
//   itself (no DNS, no mDNS: a name of a page's fails as unknown); the WebTransport interface is
//   gone. These hold in every realm of every page: frames, windows and workers alike;
// - script(): run at document creation in the main world of every frame, before any script of the
//   page: removes the peer-connection interfaces (RTCPeerConnection, webkitRTCPeerConnection,
//   RTCDataChannel) from the frame's window, and from every window the page can reach before that
//   window's own copy of this script has run (a new frame's first, empty document): frames found
//   through frame elements, window[i], document.write, insertions (heard at the window first, so
//   that no listener of the page can stop them before), load events and shadow roots.
//   Declarative shadow roots written with document.write or parsed by DOMParser are not attached
//   (their frames could be reached by nothing of this script);
// - document(): the text actually loaded: sanitised (HtmlSanitizer), declarative shadow roots
//   switched off, and the content security policy placed first in its head, before anything the
//   document itself says.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace PageConfinement {
// Puts the engine switches, with the proxy listening on 127.0.0.1:`proxyPort`, into
// QTWEBENGINE_CHROMIUM_FLAGS (withEngineSwitches); must run before the web engine starts (the
// first profile or page). `softwareCompositing`: the machine has only a software OpenGL renderer,
// on which the engine composes its pages in software; it is told so from the start (see
// engineSwitches).
void applyEngineSwitches(quint16 proxyPort, bool softwareCompositing = false);
QStringList engineSwitches(quint16 proxyPort, bool softwareCompositing = false);
// `flags` (the engine's switches from the environment, double quotes grouping as the engine reads
// them) with the engine switches last, and without any switch of its own that would choose peer
// connections' routes, the proxy or the rules for looking up names otherwise; its disabled Blink
// features and disabled features are kept beside ours, and a feature we switch off is not switched on.
QByteArray withEngineSwitches(const QByteArray& flags, quint16 proxyPort, bool softwareCompositing = false);

QString script();

// `html` sanitised, with its declarative shadow roots switched off and `policy` as its first
// content security policy (after the doctype, if it starts with one).
QString document(const QString& html, const QString& policy);

// Renames the attribute "shadowroot" (any case) of every "<template" tag, so that the parser
// attaches no shadow root for it.
QString withoutDeclarativeShadowRoots(const QString& html);
}
