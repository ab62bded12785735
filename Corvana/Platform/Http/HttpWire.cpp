/*
 * Writes the Host header and request target of an HTTP/1.1 request and reads answers from a
 * blocking socket for the program's own connections. readSocket is the only function that waits on
 * the socket. takeHead and takeLine receive a ReadMore and go through readUntil, which grows the
 * buffer until a delimiter appears. They then cut what they parsed off the front of the buffer, so
 * the next read continues right after it.
 */
#include "HttpWire.h"

#include <QTcpSocket>

namespace Http {

QByteArray hostHeader(const QUrl& url)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0 && url.port() != (secure ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray requestTarget(const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // An empty path becomes "/"; a query that is present but empty still adds "?", since hasQuery
    // is true for it.
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

// Buffered data is returned before stopped or the deadline is checked, so a cancel or time-out
// never drops bytes that had already arrived. A wait that only times out loops back to test
// stopped and the deadline again, so a cancel is seen within about sliceMs. Any other wait failure
// with nothing to read counts as the end of the connection.
int readSocket(QTcpSocket& socket, QByteArray& in, const std::function<bool()>& stopped, int sliceMs, QDeadlineTimer silence)
{
    for (;;) {
        if (socket.bytesAvailable() > 0) {
            in += socket.readAll();
            return 0;
        }
        if (stopped())
            return URLError::cancelled;
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return 1;
        if (silence.hasExpired())
            return URLError::timedOut;
        if (!socket.waitForReadyRead(sliceMs) && socket.error() != QAbstractSocket::SocketTimeoutError
            && socket.bytesAvailable() == 0)
            return 1;
    }
}

namespace {
// Reads until `in` holds `end`: its place, or -1 with the URLError code in `failed`.
qsizetype readUntil(QByteArray& in, const ReadMore& readMore, const char* end, int& failed)
{
    // The size check runs only while the delimiter is still missing. A read result of 1 (end of
    // connection) becomes networkConnectionLost; any other non-zero code is passed on unchanged.
    qsizetype at;
    while ((at = in.indexOf(end)) < 0) {
        if (in.size() > maxHeadBytes) {
            failed = URLError::badServerResponse;
            return -1;
        }
        if (const int r = readMore(); r != 0) {
            failed = r == 1 ? int(URLError::networkConnectionLost) : r;
            return -1;
        }
    }
    return at;
}
}

int takeHead(QByteArray& in, const ReadMore& readMore, Response& head)
{
    int failed = 0;
    const qsizetype end = readUntil(in, readMore, "\r\n\r\n", failed);
    if (end < 0)
        return failed;
    // Splitting at '\n' leaves a '\r' on every line but the last, which trimmed() removes. The
    // head and its blank line (end + 4 bytes) are cut from `in`, keeping any body bytes that were
    // already read.
    const QList<QByteArray> lines = in.left(end).split('\n');
    in.remove(0, end + 4);
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool numeric = false;
    // Example: "HTTP/1.1 204 No Content" splits into three words and gives 204; a status line of a
    // single word leaves status 0 and fails the check below.
    head.status = statusLine.size() >= 2 ? statusLine[1].toInt(&numeric) : 0;
    if (!statusLine.first().startsWith("HTTP/1.") || !numeric || head.status < 100 || head.status > 999)
        return URLError::badServerResponse;
    head.headers.clear();
    // Header lines without a colon, or starting with one, are skipped instead of failing the head.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return 0;
}

int takeLine(QByteArray& in, const ReadMore& readMore, QByteArray& line)
{
    int failed = 0;
    const qsizetype end = readUntil(in, readMore, "\r\n", failed);
    if (end < 0)
        return failed;
    line = in.left(end);
    in.remove(0, end + 2);
    return 0;
}

qint64 chunkSize(const QByteArray& line)
{
    bool ok = false;
    // Example: "1a;ext=x" gives 26; an empty or non-hex line makes toLongLong fail and gives -1.
    const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
    return ok && size >= 0 ? size : -1;
}

}
