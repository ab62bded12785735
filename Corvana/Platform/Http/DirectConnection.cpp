#include "DirectConnection.h"
#include "CheckedConnect.h"
#include "HttpWire.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

namespace Http {

namespace {
constexpr qint64 pieceBytes = 1 << 20;     // read from the body and written at once
constexpr qint64 queuedBytes = 4 << 20;    // most the socket holds unsent
constexpr int waitSliceMs = 100;           // how often a waiting worker looks whether it was stopped
constexpr int quitWaitMs = 3000;           // longest wait for the workers when the application goes
}

struct DirectConnection::State {
    QByteArray method;
    QUrl url;
    HeaderList headers;
    std::unique_ptr<QIODevice> body;
    Events events;
    Reach reach = Reach::anyAddress;
    // Set on the creating thread when the connection is destroyed; read there before each event,
    // and by the worker to stop.
    std::atomic<bool> stopped{false};
    // The creating thread's object the worker posts each event to, while the connection exists.
    std::mutex receiverLock;
    QObject* receiver = nullptr;
};

namespace {
using State = DirectConnection::State;

// Hands an event to the creating thread, where it is dropped if the connection is gone by then.
// (The event holds no strong reference: the state is never released inside Qt's event queue.)
template <typename F>
void post(const std::shared_ptr<State>& state, F&& event)
{
    std::lock_guard lock(state->receiverLock);
    if (!state->receiver)
        return;
    QMetaObject::invokeMethod(
        state->receiver,
        [weak = std::weak_ptr<State>(state), event = std::forward<F>(event)]() mutable {
            if (const auto s = weak.lock(); s && !s->stopped)
                event(*s);
        },
        Qt::QueuedConnection);
}

bool isClean(const QByteArray& text) { return !text.contains('\r') && !text.contains('\n') && !text.contains('\0'); }

// The worker's side: a blocking socket on a thread without an event loop.
class Exchange {
public:
    explicit Exchange(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void run()
    {
        const int outcome = exchange();
        if (m_socket)
            m_socket->abort();
        m_state->body.reset(); // the file is closed on this thread, as soon as it is done with
        if (m_state->stopped)
            return; // nobody is told any more
        post(m_state, [outcome](State& s) {
            if (s.events.onEnd)
                s.events.onEnd(outcome);
        });
    }

private:
    bool stopped() const { return m_state->stopped.load(std::memory_order_relaxed); }

    int exchange()
    {
        const QUrl& url = m_state->url;
        QByteArray head = m_state->method + ' ' + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
        for (const auto& [name, value] : m_state->headers) {
            if (!isClean(name) || !isClean(value) || name.isEmpty())
                return URLError::badURL; // a header that would end the head or add another
            head += name + ": " + value + "\r\n";
        }
        QIODevice* body = m_state->body.get();
        const qint64 total = body ? body->size() : 0;
        if (body)
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
        head += "\r\n";

        const int connected = connectChecked(url, m_state->reach, [this] { return stopped(); }, waitSliceMs, m_socket);
        if (connected != 0)
            return connected;

        m_socket->write(head);
        qint64 queued = 0; // body bytes handed to the socket
        qint64 reported = -1;
        auto unsent = [&] {
            auto* ssl = qobject_cast<QSslSocket*>(m_socket.get());
            return m_socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
        };
        auto report = [&] {
            const qint64 sent = std::max<qint64>(0, queued - unsent()); // the head leaves first
            if (sent != reported) {
                reported = sent;
                post(m_state, [sent](State& s) {
                    if (s.events.onSent)
                        s.events.onSent(sent);
                });
            }
        };
        auto drainTo = [&](qint64 room) {
            while (unsent() > room) {
                const int waited = waitInSlices(*m_socket, [this] { return stopped(); },
                                                [&] { return m_socket->waitForBytesWritten(waitSliceMs); });
                if (waited != 0)
                    return waited == 1 ? int(URLError::networkConnectionLost) : waited;
                report();
            }
            return 0;
        };
        while (queued < total) {
            if (const int failed = drainTo(queuedBytes - pieceBytes); failed)
                return failed;
            QByteArray piece(qsizetype(std::min(pieceBytes, total - queued)), Qt::Uninitialized);
            const qint64 got = body->read(piece.data(), piece.size());
            if (got <= 0)
                return URLError::requestBodyStreamExhausted; // the file shrank or could not be read
            piece.truncate(qsizetype(got));
            if (m_socket->write(piece) != got)
                return URLError::networkConnectionLost;
            queued += got;
        }
        if (const int failed = drainTo(0); failed)
            return failed;
        report();
        return readAnswer();
    }

    // Reads more of the answer into m_in: 0, 1 at the end of the connection, or an error.
    int readMore() { return readSocket(*m_socket, m_in, [this] { return stopped(); }, waitSliceMs); }

    void deliver(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        post(m_state, [bytes](State& s) {
            if (s.events.onData)
                s.events.onData(bytes);
        });
    }

    int readAnswer()
    {
        const ReadMore more = [this] { return readMore(); };
        Response head;
        do { // interim answers (100 Continue) come before the real one
            if (const int failed = takeHead(m_in, more, head); failed)
                return failed;
        } while (head.status < 200 && head.status != 101);
        const int status = head.status;
        post(m_state, [status, headers = head.headers](State& s) {
            if (s.events.onHead)
                s.events.onHead(status, headers);
        });
        if (m_state->method == "HEAD" || status == 204 || status == 304 || status < 200)
            return 0;
        if (head.header("Transfer-Encoding").toLower().contains("chunked"))
            return readChunks();
        bool known = false;
        const qint64 length = head.header("Content-Length").toLongLong(&known);
        if (known) {
            qint64 left = length;
            for (;;) {
                const QByteArray part = m_in.left(qsizetype(std::min<qint64>(left, m_in.size())));
                m_in.remove(0, part.size());
                left -= part.size();
                deliver(part);
                if (left <= 0)
                    return 0;
                if (const int r = readMore(); r != 0)
                    return r == 1 ? URLError::networkConnectionLost : r;
            }
        }
        for (;;) { // the body ends with the connection
            deliver(std::exchange(m_in, {}));
            if (const int r = readMore(); r != 0)
                return r == 1 ? 0 : r;
        }
    }

    int readChunks()
    {
        const ReadMore more = [this] { return readMore(); };
        auto line = [&](QByteArray& out) { return takeLine(m_in, more, out); };
        for (;;) {
            QByteArray sizeLine;
            if (const int r = line(sizeLine); r != 0)
                return r;
            const qint64 size = chunkSize(sizeLine);
            if (size < 0)
                return URLError::badServerResponse;
            if (size == 0) {
                QByteArray trailer;
                do {
                    if (const int r = line(trailer); r != 0)
                        return r;
                } while (!trailer.isEmpty());
                return 0;
            }
            // The chunk's bytes go on as they come, so that a large chunk is never held whole.
            for (qint64 left = size; left > 0;) {
                if (m_in.isEmpty())
                    if (const int r = readMore(); r != 0)
                        return r == 1 ? URLError::networkConnectionLost : r;
                const QByteArray part = m_in.left(qsizetype(std::min<qint64>(left, m_in.size())));
                m_in.remove(0, part.size());
                left -= part.size();
                deliver(part);
            }
            QByteArray end;
            if (const int r = line(end); r != 0)
                return r;
            if (!end.isEmpty())
                return URLError::badServerResponse; // the chunk is longer than it said
        }
    }

    std::shared_ptr<State> m_state;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_in;
};
}

namespace {
// The workers still at work. None may outlive the application object: a worker still connecting
// uses Qt's plugins and library paths, which go with it (a download left running at quit crashed
// the program on its way out). When the application object goes, or at the program's end without
// one, every worker is told to stop (it stops within one wait slice; a host name lookup in
// progress may take longer, hence a bounded wait) and is waited for; its events are dropped.
class Workers {
public:
    static Workers& shared()
    {
        static Workers workers;
        return workers;
    }
    ~Workers() { stopAll(); }

    void start(const std::shared_ptr<State>& state, std::function<void()> work)
    {
        QThread* worker = QThread::create(std::move(work));
        worker->setObjectName(QStringLiteral("direct-http"));
        {
            std::lock_guard lock(m_lock);
            m_running.push_back({state, worker});
            QCoreApplication* app = QCoreApplication::instance();
            if (app && app != m_watchedApp) {
                m_watchedApp = app;
                qAddPostRoutine([] { Workers::shared().stopAll(); });
            }
        }
        // Out of the list before the thread object can be deleted (connected first, so it runs
        // first, on the worker as it finishes).
        QObject::connect(worker, &QThread::finished, worker, [this, worker] {
            std::lock_guard lock(m_lock);
            std::erase_if(m_running, [worker](const Running& r) { return r.thread == worker; });
        }, Qt::DirectConnection);
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }

    // On the thread that made the workers, which is the one that deletes their thread objects:
    // none goes while this waits.
    void stopAll()
    {
        std::vector<Running> running;
        {
            std::lock_guard lock(m_lock);
            running = m_running;
            m_watchedApp = nullptr;
        }
        for (const Running& r : running)
            r.state->stopped = true;
        const QDeadlineTimer deadline(quitWaitMs);
        for (const Running& r : running)
            r.thread->wait(deadline);
    }

private:
    struct Running {
        std::shared_ptr<State> state;
        QThread* thread;
    };
    std::mutex m_lock;
    std::vector<Running> m_running;
    QCoreApplication* m_watchedApp = nullptr;
};
}

DirectConnection::DirectConnection(QByteArray method, QUrl url, HeaderList headers, std::unique_ptr<QIODevice> body, Events events,
                                   Reach reach)
    : m_state(std::make_shared<State>())
{
    m_state->reach = reach;
    m_state->method = std::move(method);
    m_state->url = std::move(url);
    m_state->headers = std::move(headers);
    m_state->body = std::move(body);
    m_state->events = std::move(events);
    m_state->receiver = new QObject;
    Workers::shared().start(m_state, [state = m_state] { Exchange(state).run(); });
}

DirectConnection::~DirectConnection()
{
    m_state->stopped = true;
    QObject* receiver;
    {
        std::lock_guard lock(m_state->receiverLock);
        receiver = std::exchange(m_state->receiver, nullptr);
    }
    receiver->deleteLater(); // this may run inside one of its events
}

bool DirectConnection::reachesServerDirectly(QNetworkAccessManager* manager, const QUrl& url)
{
    if (manager->proxyFactory())
        return false;
    const QNetworkProxy own = manager->proxy();
    if (own.type() != QNetworkProxy::DefaultProxy)
        return own.type() == QNetworkProxy::NoProxy;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

}
