#pragma once
#include "CheckedConnect.h"

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;

namespace Http {

// One http or https address read as a seekable file by a thread that may block (the video
// player's demuxer): each read goes on over one connection, each seek asks for the rest from the
// new place ("Range: bytes=N-"; a server without ranges is read from the start and the bytes
// before the place are dropped). Redirects are followed here, at most 16 and only to http or https,
// and every hop's host goes through the address rule before anything is sent to it: unless
// `localAddressAllowed` allows the hop, a host that leads to this machine or a local network
// (isLocalAddress, by the addresses it is looked up to, which are then the ones connected) is
// refused and the read fails. Nothing else ever opens a connection for the player, so no address
// it plays, nor any redirect, reaches a server the rule refuses.
class RemoteMediaReader {
public:
    // Unset `localAddressAllowed`: no hop may reach this machine or a local network.
    RemoteMediaReader(QUrl url, std::function<bool(const QUrl& hop)> localAddressAllowed, int silenceLimitMs = 15000);
    ~RemoteMediaReader();
    RemoteMediaReader(const RemoteMediaReader&) = delete;
    RemoteMediaReader& operator=(const RemoteMediaReader&) = delete;

    // Bytes read into `data` (at most `max`), 0 at the end, -1 on failure (see error()).
    qint64 read(char* data, qint64 max);
    // Moves to `position` (the next read starts there); false past the known end.
    bool seek(qint64 position);
    // The whole length, once an answer told it (the first read or size() asks for it); -1 unknown.
    qint64 size();
    // From any thread: the read or connection under way ends at once with a failure.
    void cancel();
    // The URLError code of the last failure (unsupportedURL for a refused address or redirect,
    // badServerResponse for an error status), 0 when none.
    int error() const { return m_error; }

private:
    int open();    // asks for the rest from m_position, following redirects; 0 or a URLError code
    int readMore(); // more bytes into m_in: 0, 1 at the end of the connection, or a URLError code
    int bodyBytes(char* data, qint64 max, qint64& got); // the body's next bytes, de-chunked
    void close();
    bool stopped() const { return m_cancelled.load(); }

    QUrl m_url;
    std::function<bool(const QUrl&)> m_localAddressAllowed;
    int m_silenceLimitMs;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_in;
    qint64 m_position = 0;
    qint64 m_size = -1;
    qint64 m_left = -1;      // body bytes still to come on this connection (-1: until it ends)
    bool m_chunked = false;
    qint64 m_chunkLeft = 0;  // of the current chunk
    bool m_lastChunk = false;
    bool m_atEnd = false;
    int m_error = 0;
    std::atomic<bool> m_cancelled{false};
};

}
