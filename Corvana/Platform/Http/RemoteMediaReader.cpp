/*
 * Reads one http or https resource as a seekable byte stream over a single blocking socket. A read
 * opens the connection lazily: open() sends a GET from m_position, follows redirects with the
 * address rule worked out again at each hop, and takes the status, length and Content-Range into
 * m_left, m_chunked and m_size. bodyBytes() then hands out body bytes from m_in, which readMore()
 * refills, and strips any chunk framing. seek() and failures close the connection, so the next
 * read reopens at m_position; cancel() only raises a flag that the waits check through stopped().
 */
#include "RemoteMediaReader.h"
#include "HttpTypes.h"
#include "HttpWire.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>

#include <cstring>

namespace Http {

namespace {
constexpr int sliceMs = 100;             // how often a waiting read looks whether it was cancelled
// Counted within one open(): a redirect is refused once `redirects` reaches 16, so at most 16 are
// followed.
constexpr int maxRedirects = 16;
}

RemoteMediaReader::RemoteMediaReader(QUrl url, std::function<bool(const QUrl&)> localAddressAllowed, int silenceLimitMs)
    : m_url(std::move(url)), m_localAddressAllowed(std::move(localAddressAllowed)), m_silenceLimitMs(silenceLimitMs)
{
}

// Closing here aborts the socket instead of leaving it to finish on its own.
RemoteMediaReader::~RemoteMediaReader() { close(); }

// Only sets the atomic flag; the send loop checks it every slice, and connectChecked and
// readSocket are handed stopped() with the same slice.
void RemoteMediaReader::cancel() { m_cancelled = true; }

// Resets only per-connection state and keeps m_position, m_size, m_atEnd and m_error, so a later
// open() resumes from the same place; m_left -1 means the body lasts until the connection ends.
void RemoteMediaReader::close()
{
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
    m_in.clear();
    m_left = -1;
    m_chunked = false;
    m_chunkLeft = 0;
    m_lastChunk = false;
}

int RemoteMediaReader::readMore()
{
    // The deadline is new on each call, so the silence limit bounds the gap between arrivals, not
    // the whole transfer.
    return readSocket(*m_socket, m_in, [this] { return stopped(); }, sliceMs, QDeadlineTimer(m_silenceLimitMs));
}

int RemoteMediaReader::open()
{
    close();
    // Only `hop` changes on a redirect, so each reopen after a seek starts again from m_url and
    // follows the redirects again.
    QUrl hop = m_url;
    for (int redirects = 0;; ++redirects) {
        if (!isAllowedScheme(hop))
            return URLError::unsupportedURL;
        // Asked at each hop: only a hop the rule allows may lead to this machine or its network.
        const Reach reach = m_localAddressAllowed && m_localAddressAllowed(hop) ? Reach::anyAddress : Reach::publicAddressesOnly;
        if (const int failed = connectChecked(hop, reach, [this] { return stopped(); }, sliceMs, m_socket); failed)
            return failed;

        // Connection: close lets the server end a body of no stated length by closing; identity
        // keeps the bytes the same as those Range and Content-Length count.
        QByteArray head = "GET " + requestTarget(hop) + " HTTP/1.1\r\nHost: " + hostHeader(hop)
            + "\r\nUser-Agent: Corvana/1.0 (Linux)\r\nAccept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\n";
        // Sent only when resuming; at position 5000 this asks for "bytes=5000-".
        if (m_position > 0)
            head += "Range: bytes=" + QByteArray::number(m_position) + "-\r\n";
        head += "\r\n";
        m_socket->write(head);
        // Bytes still queued in the socket plus, for TLS, those still waiting to be encrypted; the
        // request is fully sent only when both are zero.
        auto unsent = [this] {
            auto* ssl = qobject_cast<QSslSocket*>(m_socket.get());
            return m_socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
        };
        const QDeadlineTimer sending(m_silenceLimitMs);
        while (unsent() > 0) {
            if (stopped())
                return URLError::cancelled;
            if (sending.hasExpired())
                return URLError::timedOut;
            // A wait that merely timed out loops again; any other socket error ends the open.
            if (!m_socket->waitForBytesWritten(sliceMs) && m_socket->error() != QAbstractSocket::SocketTimeoutError)
                return URLError::networkConnectionLost;
        }

        Response answer;
        do { // interim answers come before the real one
            // Whatever arrives after the head stays in m_in as the start of the body.
            if (const int failed = takeHead(m_in, [this] { return readMore(); }, answer); failed)
                return failed;
        } while (answer.status < 200);
        const int status = answer.status;

        const QByteArray location = answer.header("Location");
        // A 3xx without Location is not followed and fails below as a bad answer.
        if (status >= 300 && status < 400 && !location.isEmpty()) {
            if (redirects >= maxRedirects)
                return URLError::httpTooManyRedirects;
            hop = hop.resolved(QUrl::fromEncoded(location));
            close();
            continue; // the next hop goes through the same checks
        }
        if (status == 416 && m_position > 0) { // nothing from there on
            m_atEnd = true;
            close();
            return 0;
        }
        if (status != 200 && status != 206)
            return URLError::badServerResponse;

        // Chunked wins over Content-Length: m_left is then -1 and the chunk sizes bound the body.
        m_chunked = answer.header("Transfer-Encoding").toLower().contains("chunked");
        bool known = false;
        const qint64 length = answer.header("Content-Length").toLongLong(&known);
        m_left = !m_chunked && known ? length : -1;
        if (status == 206) {
            // "bytes first-last/total"
            const QByteArray range = answer.header("Content-Range").trimmed();
            const qsizetype space = range.indexOf(' '), dash = range.indexOf('-'), slash = range.indexOf('/');
            bool firstOk = false, totalOk = false;
            // From "bytes 5000-9999/10000", `first` is 5000 and must equal m_position; `total` is
            // 10000, and a "*" total leaves m_size as it was.
            const qint64 first = space > 0 && dash > space ? range.mid(space + 1, dash - space - 1).toLongLong(&firstOk) : -1;
            const qint64 total = slash > 0 ? range.mid(slash + 1).toLongLong(&totalOk) : -1;
            if (!firstOk || first != m_position)
                return URLError::badServerResponse;
            if (totalOk)
                m_size = total;
            return 0;
        }
        // A 200 body starts at byte 0, so its length is the whole size.
        if (m_left >= 0)
            m_size = m_left;
        // A server without ranges sends the whole: what lies before the place is dropped.
        char scrap[64 * 1024];
        // Skips in 64 KB pieces: from position 100000 it reads 65536 and then 34464 bytes; a body
        // that ends first leaves the reader at its end.
        for (qint64 skip = m_position; skip > 0;) {
            qint64 got = 0;
            if (const int failed = bodyBytes(scrap, std::min<qint64>(skip, sizeof scrap), got); failed)
                return failed;
            if (got == 0) {
                m_atEnd = true;
                close();
                return 0;
            }
            skip -= got;
        }
        return 0;
    }
}

int RemoteMediaReader::bodyBytes(char* data, qint64 max, qint64& got)
{
    got = 0;
    qint64 want = max;
    if (m_chunked) {
        // Reads chunk-size lines until a chunk with bytes remains; at most the rest of the current
        // chunk is copied, so framing never reaches the caller.
        while (m_chunkLeft == 0) {
            if (m_lastChunk)
                return 0;
            QByteArray line;
            if (const int failed = takeLine(m_in, [this] { return readMore(); }, line); failed)
                return failed;
            if (line.trimmed().isEmpty())
                continue; // the line end after a chunk's bytes
            const qint64 size = chunkSize(line);
            // An unparsable size fails the read; size 0 marks the last chunk, after which every
            // call returns 0.
            if (size < 0)
                return URLError::badServerResponse;
            if (size == 0) {
                m_lastChunk = true;
                return 0;
            }
            m_chunkLeft = size;
        }
        want = std::min(want, m_chunkLeft);
    } else if (m_left == 0) {
        return 0;
    } else if (m_left > 0) {
        want = std::min(want, m_left);
    }
    // More is read only when nothing is buffered, so one call can return fewer bytes than `max`
    // even mid-body.
    if (m_in.isEmpty()) {
        const int r = readMore();
        // A closed connection is the normal end only for a body delimited by closing.
        if (r == 1)
            return m_chunked || m_left > 0 ? URLError::networkConnectionLost : 0; // a body cut short fails
        if (r != 0)
            return r;
    }
    const qint64 n = std::min<qint64>(want, m_in.size());
    std::memcpy(data, m_in.constData(), size_t(n));
    m_in.remove(0, qsizetype(n));
    got = n;
    if (m_chunked)
        m_chunkLeft -= n;
    else if (m_left > 0)
        m_left -= n;
    return 0;
}

qint64 RemoteMediaReader::read(char* data, qint64 max)
{
    if (max <= 0 || m_atEnd)
        return 0;
    // A failure sticks: every read returns -1 until seek() clears m_error.
    if (m_error != 0 || stopped())
        return -1;
    if (!m_socket) {
        if (const int failed = open(); failed) {
            m_error = failed;
            close();
            return -1;
        }
        // open() may already find nothing from here on (a 416 answer, or a whole body shorter than
        // the position).
        if (m_atEnd)
            return 0;
    }
    qint64 got = 0;
    if (const int failed = bodyBytes(data, max, got); failed) {
        m_error = failed;
        close();
        return -1;
    }
    if (got == 0) {
        m_atEnd = true;
        close();
        return 0;
    }
    m_position += got;
    return got;
}

bool RemoteMediaReader::seek(qint64 position)
{
    if (position < 0 || (m_size >= 0 && position > m_size) || stopped())
        return false;
    // Same place with a live connection, or already at the end: the connection is kept.
    if (position == m_position && (m_socket || m_atEnd))
        return true;
    // Otherwise the next read reopens with a Range from the new place.
    close();
    m_position = position;
    m_error = 0;
    // At exactly the known size, read returns 0 without connecting.
    m_atEnd = m_size >= 0 && position == m_size;
    return true;
}

qint64 RemoteMediaReader::size()
{
    // Learns the size by opening at m_position; the connection stays open for the next read, and a
    // failure is kept so read() fails too.
    if (m_size < 0 && !m_socket && !m_atEnd && m_error == 0) {
        if (const int failed = open(); failed) {
            m_error = failed;
            close();
        }
    }
    return m_size;
}

}
