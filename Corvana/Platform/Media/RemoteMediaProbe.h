#pragma once
#include "Platform/Error.h"

#include <QSize>
#include <QUrl>

// The picture size of the first video stream of a remote media file, read from its header over
// the network. Only http and https addresses are opened, and the demuxer may use nothing but
// http, https, tls, tcp and crypto, whatever the file refers to. Blocking: call it on a worker.
// Errors have the domain "RemoteMediaProbe".
namespace RemoteMediaProbe {
// The protocols every network open of outside media is limited to.
inline constexpr const char* protocolWhitelist = "http,https,tls,tcp,crypto";
// The upright size (the stream's rotation applied), with positive sides. Gives up after
// `timeoutMs` of silence or in total.
Result<QSize> videoSize(const QUrl& url, int timeoutMs = 15000);
}
