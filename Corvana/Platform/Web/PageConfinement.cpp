#include "PageConfinement.h"

#include "HtmlSanitizer.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <iterator>

namespace PageConfinement {

QStringList engineSwitches(quint16 proxyPort, bool softwareCompositing)
{
    // Peer connections may use UDP only through a proxy, and the engine has none that speaks UDP:
    // no STUN or TURN over UDP leaves any page. Their TCP (TURN over TCP or TLS) is an https
    // connection to the engine, like every other https connection of its pages: all go to the
    // proxy of this process (EngineProxy), loopback addresses too, whatever realm made them.
    // WebTransport speaks QUIC over UDP past the request interceptor: the interface is removed.
    // The engine looks up no name itself, in DNS or by mDNS: every name a page gives it (a TURN
    // server's, a remote candidate's, a link's to prefetch) fails at once as unknown, and a
    // connection by name reaches the network only as a request to the proxy, which names the host.
    // The proxy's own address is the one exception. Peer connections announce no mDNS name of
    // their own either.
    QStringList switches = {QStringLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp"),
                            QStringLiteral("--proxy-server=https=127.0.0.1:%1").arg(proxyPort),
                            QStringLiteral("--proxy-bypass-list=<-loopback>"),
                            QStringLiteral("--host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\""),
                            QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
                            QStringLiteral("--disable-blink-features=WebTransport")};
    // With a software OpenGL renderer only, the engine starts composing on the graphics card's
    // path, finds the renderer is software and switches every page over to software composing
    // while the first pages start: a page caught in the middle of that switch is never drawn
    // again (its view keeps its first, empty picture). Told from the start, it never switches.
    if (softwareCompositing)
        switches.append(QStringLiteral("--disable-gpu-compositing"));
    return switches;
}

namespace {
// The switches of `flags` as the engine reads them: separated by spaces outside double quotes
// (the quotes are part of a switch's text here; the engine drops them).
QByteArrayList splitSwitches(const QByteArray& flags)
{
    QByteArrayList out;
    QByteArray current;
    bool quoted = false;
    for (const char c : flags) {
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!current.isEmpty())
                out.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// A list of features, as a switch's value gives it (quoted or not).
QByteArrayList featureList(const QByteArray& value)
{
    QByteArrayList out;
    for (const QByteArray& feature : QByteArray(value).replace('"', QByteArray()).split(','))
        if (!feature.isEmpty())
            out.append(feature);
    return out;
}
}

QByteArray withEngineSwitches(const QByteArray& flags, quint16 proxyPort, bool softwareCompositing)
{
    // The engine takes the last of a repeated switch; a switch that chooses another way to find
    // proxies wins over --proxy-server wherever it stands, so it goes, as does another rule for
    // looking up names.
    static const char* const dropped[] = {"--no-proxy-server", "--proxy-auto-detect", "--proxy-pac-url", "--proxy-server",
                                          "--proxy-bypass-list", "--force-webrtc-ip-handling-policy", "--webrtc-ip-handling-policy",
                                          "--host-resolver-rules"};
    // Lists of features: those of the environment are kept beside ours, in one switch each; a
    // feature we switch off is not switched on.
    static const QByteArray disableBlinkFeatures = "--disable-blink-features", disableFeatures = "--disable-features",
                            enableFeatures = "--enable-features";
    QByteArrayList kept, blinkFeatures, features, enabled;
    const auto add = [](QByteArrayList& list, const QByteArray& value) {
        for (const QByteArray& feature : featureList(value))
            if (!list.contains(feature))
                list.append(feature);
    };
    const auto take = [&](const QByteArray& flag, bool ours) {
        const qsizetype equals = flag.indexOf('=');
        const QByteArray name = equals < 0 ? flag : flag.first(equals);
        const QByteArray value = equals < 0 ? QByteArray() : flag.mid(equals + 1);
        if (!ours && std::any_of(std::begin(dropped), std::end(dropped), [&](const char* d) { return name == d; }))
            return;
        // Ours comes last.
        if (!ours && softwareCompositing && flag == "--disable-gpu-compositing")
            return;
        if (name == disableBlinkFeatures)
            add(blinkFeatures, value);
        else if (name == disableFeatures)
            add(features, value);
        else if (name == enableFeatures)
            add(enabled, value);
        else
            kept.append(flag);
    };
    for (const QByteArray& flag : splitSwitches(flags))
        take(flag, false);
    for (const QString& flag : engineSwitches(proxyPort, softwareCompositing))
        take(flag.toLatin1(), true);
    enabled.removeIf([&](const QByteArray& feature) { return features.contains(feature); });
    if (!enabled.isEmpty())
        kept.append(enableFeatures + '=' + enabled.join(','));
    kept.append(disableFeatures + '=' + features.join(','));
    kept.append(disableBlinkFeatures + '=' + blinkFeatures.join(','));
    return kept.join(' ');
}

void applyEngineSwitches(quint16 proxyPort, bool softwareCompositing)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            withEngineSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), proxyPort, softwareCompositing));
}

QString script()
{
    // Every built-in the script uses after the page's own scripts may have run is taken here,
    // before them, and called through Reflect.apply; the objects it hands to built-ins have no
    // prototype: a page that replaces or adds to prototypes changes nothing of it.
    return QStringLiteral(R"JS((function () {
  'use strict';
  var apply = Reflect.apply, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var seen = new WeakSet(), isSeen = WeakSet.prototype.has, markSeen = WeakSet.prototype.add;
  var codeAt = String.prototype.charCodeAt, cut = String.prototype.slice;
  var names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel'];
  var own = Object.prototype.hasOwnProperty;
  function getter(proto, name) { var d = proto && describe(proto, name); return d && apply(own, d, ['get']) ? d.get : undefined; }
  // Puts a hyphen into every "shadowroot" (ASCII letters of any case, as the parser reads
  // attribute names) of `text`; `before`, at most 9 characters, is what was written just before:
  // a name may be split over two writes.
  function breakShadowRoots(before, text) {
    var whole = before + text, word = 'shadowroot', out = '', kept = 0;
    for (var p = 0; p + 10 <= whole.length; p++) {
      var q = 0;
      while (q < 10 && (apply(codeAt, whole, [p + q]) | 32) === apply(codeAt, word, [q])) q++;
      if (q < 10) continue;
      var split = p + 6 - before.length;
      if (split < kept) split = kept;
      out += apply(cut, text, [kept, split]) + '-';
      kept = split;
      p += 9;
    }
    return out + apply(cut, text, [kept]);
  }
  function confine(w) {
    if (!w) return;
    try { if (apply(isSeen, seen, [w])) return; apply(markSeen, seen, [w]); } catch (e) { return; }
    // Another origin's window throws here: its own copy of this script confines it.
    try { for (var i = 0; i < names.length; i++) delete w[names[i]]; } catch (e) { return; }
    try { guard(w); } catch (e) {}
  }
  // Confines every window `w` will ever reach, as soon as it can be reached.
  function guard(w) {
    var k, lengthOf = getter(w, 'length') || getter(w.Window && w.Window.prototype, 'length');
    function sweep() {
      var n = 0;
      try { n = apply(lengthOf, w, []); } catch (e) {}
      for (var i = 0; i < n; i++) { try { confine(w[i]); } catch (e) {} }
    }
    var windowGetters = { __proto__: null, length: 0 }, frameClasses = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement'];
    for (k = 0; k < frameClasses.length; k++) (function (proto) {
      var get = getter(proto, 'contentWindow'), getDocument = getter(proto, 'contentDocument');
      if (!get) return;
      windowGetters[windowGetters.length++] = get;
      define(proto, 'contentWindow', { __proto__: null, configurable: false, enumerable: true, get: function () { var r = apply(get, this, []); confine(r); return r; } });
      if (getDocument)
        define(proto, 'contentDocument', { __proto__: null, configurable: false, enumerable: true, get: function () { confine(apply(get, this, [])); return apply(getDocument, this, []); } });
    })(w[frameClasses[k]] && w[frameClasses[k]].prototype);
    function confineElement(node) {
      for (var i = 0; i < windowGetters.length; i++) { try { confine(apply(windowGetters[i], node, [])); return; } catch (e) {} }
    }
    var svgClasses = ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement'];
    for (k = 0; k < svgClasses.length; k++) (function (proto) {
      var d = proto && describe(proto, 'getSVGDocument');
      if (!d || !apply(own, d, ['value']) || typeof d.value !== 'function') return;
      var f = d.value;
      define(proto, 'getSVGDocument', { __proto__: null, configurable: false, writable: false, value: function () { sweep(); confineElement(this); return apply(f, this, arguments); } });
    })(w[svgClasses[k]] && w[svgClasses[k]].prototype);
    var written = '', writers = ['write', 'writeln'];
    for (k = 0; k < writers.length; k++) (function (proto, f) {
      define(proto, writers[k], { __proto__: null, configurable: false, writable: false, value: function () {
        var text = '';
        for (var i = 0; i < arguments.length; i++) text += arguments[i];
        text = breakShadowRoots(written, text);
        written = apply(cut, written + text, [-9]);
        try { return apply(f, this, [text]); } finally { sweep(); }
      } });
    })(w.Document.prototype, w.Document.prototype[writers[k]]);
    var open = w.Document.prototype.open;
    define(w.Document.prototype, 'open', { __proto__: null, configurable: false, writable: false, value: function () { try { return apply(open, this, arguments); } finally { sweep(); } } });
    var parse = w.DOMParser && w.DOMParser.prototype.parseFromString;
    if (parse)
      define(w.DOMParser.prototype, 'parseFromString', { __proto__: null, configurable: false, writable: false, value: function (text, type) { return apply(parse, this, [text, type]); } });
    var listen = w.EventTarget.prototype.addEventListener, targetOf = getter(w.Event.prototype, 'target');
    var observe = w.MutationObserver.prototype.observe, query = w.DocumentFragment.prototype.querySelectorAll;
    var item = w.NodeList.prototype.item, sizeOf = getter(w.NodeList.prototype, 'length');
    function confineInside(root) {
      sweep();
      if (root === w.document) return;
      try {
        var list = apply(query, root, ['iframe,frame,object,embed']), n = apply(sizeOf, list, []);
        for (var i = 0; i < n; i++) confineElement(apply(item, list, [i]));
      } catch (e) {}
    }
    // A new frame's first document fires its load event while it is inserted; insertions by
    // script fire DOMNodeInsertedIntoDocument; parsed ones are seen before the next script runs.
    function watch(root) {
      var onEvent = function (ev) { sweep(); confineElement(apply(targetOf, ev, [])); };
      apply(listen, root, ['load', onEvent, true]);
      apply(listen, root, ['DOMNodeInsertedIntoDocument', onEvent, true]);
      try { apply(observe, new w.MutationObserver(function () { confineInside(root); }), [root, { childList: true, subtree: true }]); } catch (e) {}
    }
    // Insertions are heard at the window as well, before the document: a page that stops them
    // there (its listeners at the window come after this script's) keeps nothing from it.
    apply(listen, w, ['DOMNodeInsertedIntoDocument', function (ev) { sweep(); confineElement(apply(targetOf, ev, [])); }, true]);
    var attach = w.Element.prototype.attachShadow;
    if (attach)
      define(w.Element.prototype, 'attachShadow', { __proto__: null, configurable: false, writable: false, value: function () { var r = apply(attach, this, arguments); watch(r); return r; } });
    watch(w.document);
  }
  confine(window);
})();)JS");
}

namespace {
bool isTagSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
}

QString withoutDeclarativeShadowRoots(const QString& html)
{
    static const QLatin1StringView opening("<template");
    static const QLatin1StringView attribute("shadowroot");
    QString out = html;
    qsizetype pos = 0;
    while ((pos = out.indexOf(opening, pos, Qt::CaseInsensitive)) >= 0) {
        qsizetype i = pos + opening.size();
        if (i < out.size() && !isTagSpace(out[i]) && out[i] != u'/' && out[i] != u'>') {
            pos = i;
            continue;
        }
        // The tag's attributes as the parser reads them: a name, then maybe '=' and a value,
        // quoted or not; the tag ends at the first '>' outside a quoted value.
        while (i < out.size()) {
            while (i < out.size() && (isTagSpace(out[i]) || out[i] == u'/'))
                ++i;
            if (i >= out.size() || out[i] == u'>')
                break;
            const qsizetype name = i;
            ++i; // a name may start with '='
            while (i < out.size() && !isTagSpace(out[i]) && out[i] != u'/' && out[i] != u'>' && out[i] != u'=')
                ++i;
            if (QStringView(out).sliced(name, i - name).compare(attribute, Qt::CaseInsensitive) == 0) {
                out.insert(name, QStringLiteral("x-"));
                i += 2;
            }
            qsizetype j = i;
            while (j < out.size() && isTagSpace(out[j]))
                ++j;
            if (j >= out.size() || out[j] != u'=')
                continue;
            i = j + 1;
            while (i < out.size() && isTagSpace(out[i]))
                ++i;
            if (i < out.size() && (out[i] == u'"' || out[i] == u'\'')) {
                const qsizetype close = out.indexOf(out[i], i + 1);
                i = close < 0 ? out.size() : close + 1;
            } else {
                while (i < out.size() && !isTagSpace(out[i]) && out[i] != u'>')
                    ++i;
            }
        }
        pos = i;
    }
    return out;
}

QString document(const QString& html, const QString& policy)
{
    QString text = withoutDeclarativeShadowRoots(HtmlSanitizer::sanitize(html));
    const QString meta = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + policy + QStringLiteral("\">");
    // After a leading doctype (a doctype ends at its first '>', quoted or not), else first of all.
    qsizetype start = 0;
    while (start < text.size() && (text[start].isSpace() || text[start] == QChar(0xfeff)))
        ++start;
    qsizetype at = 0;
    if (QStringView(text).sliced(start).startsWith(QLatin1StringView("<!doctype"), Qt::CaseInsensitive)) {
        const qsizetype end = text.indexOf(u'>', start);
        at = end < 0 ? text.size() : end + 1;
    }
    text.insert(at, meta);
    return text;
}
}
