#pragma once
#include "HttpTypes.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QUrl>

#include <functional>

class QTcpSocket;

// HTTP/1.1 as the program's own connections write and read it on a worker thread with a blocking
// socket (DirectConnection, RemoteMediaReader): the request's first lines, and the answer read
// into a buffer that grows as the socket gives more.
namespace Http {

// The most an answer's head, or one line of a chunked body's framing, may take.
constexpr qsizetype maxHeadBytes = 64 << 10;

// The Host header's value for `url`: the host (an IPv6 address in brackets), with the port when it
// is not the scheme's own.
QByteArray hostHeader(const QUrl& url);
// What the request line asks for: the path ("/" when empty) and the query, as encoded.
QByteArray requestTarget(const QUrl& url);

// Appends what `socket` has to `in`, waiting for it in slices of `sliceMs`: 0 when something
// came, 1 at the end of the connection, URLError::cancelled as soon as `stopped` says so, or
// URLError::timedOut once `silence` has expired with nothing read.
int readSocket(QTcpSocket& socket, QByteArray& in, const std::function<bool()>& stopped, int sliceMs,
               QDeadlineTimer silence = QDeadlineTimer(QDeadlineTimer::Forever));

// Where a reader of the answer gets more of it: what readSocket answers (0 when `in` grew, 1 at
// the end of the connection, or a URLError code).
using ReadMore = std::function<int()>;

// Takes one answer's head from the start of `in` (reading more while it is not whole) into
// `head`'s status and headers, names and values trimmed. 0, or a URLError code: badServerResponse
// for a head over maxHeadBytes or a status line that is not HTTP/1.x with a three-digit status,
// networkConnectionLost when the connection ends first, or what readMore failed with. An interim
// answer (1xx) is taken like any other: the caller reads on to the one it waits for.
int takeHead(QByteArray& in, const ReadMore& readMore, Response& head);

// Takes one line (without its CRLF) from the start of `in`, reading more while it is not whole:
// 0, or a URLError code as for takeHead (badServerResponse for a line over maxHeadBytes).
int takeLine(QByteArray& in, const ReadMore& readMore, QByteArray& line);

// The size a chunked body's size line gives (hexadecimal, extensions after ';' ignored), or -1
// when the line says none.
qint64 chunkSize(const QByteArray& line);

}
