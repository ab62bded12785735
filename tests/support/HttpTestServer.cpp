/*
 * Turns cpp-httplib into a scripted test server. Every request first passes a pre-routing hook
 * that hides Accept-Encoding and a multipart Content-Type from the library, then reaches answer(),
 * which builds a Request, records it under the mutex, picks the handler by exact path and carries
 * out the handler's Response. Plain bodies go through the library, streamed bodies through a
 * producer writing to a Connection, and raw bytes and resets bypass the library by finding the
 * connection's socket in /proc/self/fd by its local and peer ports. stop() sets m_stopping, wakes
 * every waitForStop sleeper, stops the library and shuts down kept-alive sockets before joining
 * the listen thread.
 */
#include "HttpTestServer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <dirent.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace {
std::string lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values, which it does not accept.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string percentDecode(std::string_view s)
{
    QByteArray prepared(s.data(), qsizetype(s.size()));
    // '+' becomes a space before percent decoding, so "a+b%2B" decodes to "a b+" and an encoded
    // plus survives.
    prepared.replace('+', ' ');
    return QByteArray::fromPercentEncoding(prepared).toStdString();
}

int portOf(const sockaddr_storage& address)
{
    // Only IPv4 sockets yield a port; any other family gives -1, which never equals the server's
    // port.
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) : -1;
}

// The server's sockets whose local port is `localPort` (and, when given, whose peer port is
// `remotePort`): the library does not hand its connections to the handlers.
std::vector<int> serverSockets(int localPort, int remotePort = -1)
{
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return found;
    // The entries "." and ".." turn into 0 through atoi and are dropped with the standard
    // descriptors.
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == ::dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // getsockname fails on descriptors that are not sockets, so files and pipes are skipped
        // here.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || portOf(local) != localPort)
            continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue; // the listening socket
        // With remotePort at -1, every connected socket on the local port matches, which is how
        // stop() finds all kept-alive connections.
        if (remotePort < 0 || portOf(peer) == remotePort)
            found.push_back(fd);
    }
    ::closedir(dir);
    return found;
}

// Drops a connection with a reset, so that the client cannot take a cut body for a finished one.
// The socket stays open for the library, which then fails to write and closes it.
void resetConnection(int localPort, int remotePort)
{
    for (int fd : serverSockets(localPort, remotePort)) {
        // Connecting to an AF_UNSPEC address dissolves the connection, producing the reset, while
        // the descriptor itself stays open and owned by the library.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(fd, &unspecified, sizeof unspecified);
    }
}

// Headers taken away before routing and given back to the handlers: what the client said it
// accepts (the library would otherwise compress text replies), and a multipart body's type (the
// library would otherwise parse the parts instead of handing over the bytes as sent).
thread_local std::string acceptedEncoding;
// Thread-local because the hook and the handler for one request run on the same worker thread;
// both values are overwritten for every request, so nothing leaks from one request to the next.
thread_local std::string multipartType;
}

// The producer's view of one answer being written.
class HttpTestServer::Connection : public HttpTestServer::Sink {
public:
    // Counts what it passes on, so that run() can compare the bytes written with the promised
    // Content-Length.
    Connection(HttpTestServer& server, httplib::DataSink& sink) : m_server(server), m_sink(sink) {}
    bool write(std::string_view bytes) override
    {
        // Once the server is stopping, every write fails, so producers stop at their next write.
        if (m_server.m_stopping)
            return false;
        // An empty write succeeds without reaching the library or the count.
        if (bytes.empty())
            return true;
        m_written += (long long)bytes.size();
        return m_sink.write(bytes.data(), bytes.size());
    }
    // True only when the whole wait passed without the server stopping.
    bool sleep(int ms) override { return !m_server.waitForStop(ms); }
    long long written() const { return m_written; }

private:
    HttpTestServer& m_server;
    httplib::DataSink& m_sink;
    long long m_written = 0;
};

// Names are compared exactly and answer() stores them in lower case, so callers must pass
// lower-case names; the first match wins.
std::string HttpTestServer::Request::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (k == name)
            return v;
    return {};
}

bool HttpTestServer::Request::hasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

std::string HttpTestServer::Request::queryValue(std::string_view name) const
{
    for (const auto& [k, v] : query)
        if (k == name)
            return v;
    return {};
}

// Gives every value of a repeated key, in the order sent, where queryValue gives only the first.
std::vector<std::string> HttpTestServer::Request::queryValues(std::string_view name) const
{
    std::vector<std::string> out;
    for (const auto& [k, v] : query)
        if (k == name)
            out.push_back(v);
    return out;
}

HttpTestServer::Response HttpTestServer::Response::json(std::string body, int status)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpTestServer::Response HttpTestServer::Response::text(std::string body, int status)
{
    // Keeps json's status and body and swaps only the content type.
    Response r = json(std::move(body), status);
    r.contentType = "text/plain; charset=utf-8";
    return r;
}

HttpTestServer::Response HttpTestServer::Response::stalled(long long promisedLength)
{
    Response r;
    r.contentLength = promisedLength;
    // The producer never writes and only sleeps in 50 ms steps until the server stops, then
    // returns false, so run() resets the connection after the headers promised promisedLength
    // bytes.
    r.producer = [](Sink& sink) {
        while (sink.sleep(50)) {
        }
        return false;
    };
    return r;
}

HttpTestServer::Response HttpTestServer::Response::chunks(std::vector<std::string> pieces, int pauseMs, bool cut)
{
    Response r;
    r.chunked = true;
    r.contentType = "application/x-ndjson";
    // The pause comes before every piece, the first included; a stop during a pause or a failed
    // write ends the body at once, and with `cut` the final false makes run() reset instead of
    // sending the last chunk.
    r.producer = [pieces = std::move(pieces), pauseMs, cut](Sink& sink) {
        for (const auto& piece : pieces) {
            if (pauseMs > 0 && !sink.sleep(pauseMs))
                return false;
            if (!sink.write(piece))
                return false;
        }
        return !cut;
    };
    return r;
}

HttpTestServer::Response HttpTestServer::Response::redirect(std::string location, int status)
{
    Response r;
    r.status = status;
    r.body.clear();
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

HttpTestServer::Response HttpTestServer::Response::raw(std::string wire, bool reset, std::function<void()> beforeEnd)
{
    Response r;
    r.wire = std::move(wire);
    r.resetAfterWire = reset;
    r.beforeEnd = std::move(beforeEnd);
    return r;
}

HttpTestServer::HttpTestServer(int threads, const std::string& address)
    : m_server(std::make_unique<httplib::Server>()), m_address(address)
{
    httplib::Server& server = *m_server;
    // Stalled answers and kept-alive connections each hold a thread.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    // Allows up to 1000 requests per connection and 60 s of idling between them.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(60);
    // Each small write goes out at once, as servers in use send them: with Nagle's algorithm on, an
    // answer's body waits behind its head for the client's delayed acknowledgement (up to 40 ms).
    server.set_tcp_nodelay(true);
    // The request is const in the library's interface, hence the const_cast; returning Unhandled
    // lets normal routing proceed with the altered headers.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& headers = const_cast<httplib::Headers&>(req.headers);
        const auto found = headers.find("Accept-Encoding");
        acceptedEncoding = found != headers.end() ? found->second : std::string();
        headers.erase("Accept-Encoding");
        multipartType.clear();
        const auto type = headers.find("Content-Type");
        // A prefix test: the declared type is kept aside and replaced, so the library hands over
        // the multipart body as raw bytes.
        if (type != headers.end() && type->second.rfind("multipart/form-data", 0) == 0) {
            multipartType = type->second;
            type->second = "application/octet-stream";
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const std::string any = ".*";
    // The stored body is cut to m_bodyKeepLimit bytes while bodySize still reports the full length
    // received.
    const auto withoutBody = [this](const httplib::Request& in, httplib::Response& out) {
        answer(in, out, in.body.substr(0, size_t(std::min<long long>(m_bodyKeepLimit, (long long)in.body.size()))),
               (long long)in.body.size());
    };
    // Bodies are read as they come, so that a large upload is counted without being kept.
    const auto withBody = [this](const httplib::Request& in, httplib::Response& out, const httplib::ContentReader& reader) {
        std::string body;
        long long size = 0;
        // Read once, so a change made during the upload does not affect this request.
        const long long cutAfter = m_cutBodiesAfter;
        // Returning false stops the reading; with cutAfter 100 and 64-byte pieces, the first piece
        // gives 64 and reading goes on, the second gives 128 and reading stops.
        reader([&](const char* data, size_t length) {
            const long long room = std::max<long long>(0, m_bodyKeepLimit - (long long)body.size());
            body.append(data, size_t(std::min<long long>(room, (long long)length)));
            size += (long long)length;
            return cutAfter < 0 || size < cutAfter;
        });
        // The connection is reset before answer(), so the cut request is neither recorded nor
        // handed to any handler.
        if (cutAfter >= 0 && size >= cutAfter) {
            resetConnection(m_port, in.remote_port);
            return;
        }
        answer(in, out, std::move(body), size);
    };
    server.Get(any, withoutBody); // HEAD too
    server.Options(any, withoutBody);
    server.Post(any, withBody);
    server.Put(any, withBody);
    server.Patch(any, withBody);
    server.Delete(any, withBody);
    server.Delete(any, withoutBody); // a DELETE without a declared body

    // A free port is chosen; a failure throws, so no server exists without a port.
    m_port = server.bind_to_any_port(m_address);
    if (m_port <= 0)
        throw std::runtime_error("HttpTestServer: cannot listen on " + m_address);
    // The constructor then polls for up to about 5 s until the loop reports running.
    m_listenThread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop before the loop runs would be missed and leave the loop running.
    for (int waited = 0; !m_server->is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Calls stop(), which does its work only once however many times it is called.
HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop()
{
    // exchange makes only the first caller go on; later calls return at once.
    if (m_stopping.exchange(true))
        return;
    {
        // Notifying under the mutex means a waiter between checking the flag and blocking cannot
        // miss the wakeup.
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    m_server->stop();
    // Kept-alive connections wait for their next request: end them now.
    for (int fd : serverSockets(m_port))
        ::shutdown(fd, SHUT_RDWR);
    if (m_listenThread.joinable())
        m_listenThread.join();
}

bool HttpTestServer::waitForStop(int ms)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before waiting, so a call after stop() returns true at once; on a
    // timeout the flag's current value is returned.
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping.load(); });
}

void HttpTestServer::answer(const httplib::Request& in, httplib::Response& out, std::string body, long long bodySize)
{
    Request req;
    req.method = in.method;
    req.target = in.target;
    req.path = in.path;
    if (const auto q = in.target.find('?'); q != std::string::npos) {
        req.rawQuery = in.target.substr(q + 1);
        size_t start = 0;
        // Using <= handles a trailing "&": for "a=1&&b" the items are ("a","1") and ("b",""), and
        // the empty items in between are skipped.
        while (start <= req.rawQuery.size()) {
            auto end = req.rawQuery.find('&', start);
            if (end == std::string::npos)
                end = req.rawQuery.size();
            const std::string item = req.rawQuery.substr(start, end - start);
            if (!item.empty()) {
                const auto eq = item.find('=');
                // An item without '=' becomes a key with an empty value.
                req.query.emplace_back(percentDecode(item.substr(0, eq)),
                                       eq == std::string::npos ? std::string() : percentDecode(item.substr(eq + 1)));
            }
            start = end + 1;
        }
    }
    for (const auto& [name, value] : in.headers) {
        // The library adds the peer's and its own address as headers: they were never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        const std::string lowerName = lower(name);
        // The multipart type hidden by the pre-routing hook is restored here under its lower-case
        // name.
        req.headers.emplace_back(lowerName, lowerName == "content-type" && !multipartType.empty() ? multipartType : value);
    }
    if (!acceptedEncoding.empty())
        req.headers.emplace_back("accept-encoding", acceptedEncoding);
    req.body = std::move(body);
    req.bodySize = bodySize;

    // The handler is copied under the lock and run without it, so a handler may itself call on(),
    // requests() or other locking members without deadlocking.
    const Handler handler = handlerFor(req.path);
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the handler runs, so a handler finds its own request in requests().
        m_requests.push_back(req);
    }
    Response res = handler(req);
    const int localPort = m_port, remotePort = in.remote_port;
    // If a stop interrupts the delay, the connection is reset rather than answered.
    if ((res.delayMs > 0 && waitForStop(res.delayMs)) || res.resetConnection) {
        resetConnection(localPort, remotePort);
        return;
    }
    if (!res.wire.empty()) {
        // Written past the library, which then finds the connection closed and writes nothing.
        for (int fd : serverSockets(localPort, remotePort)) {
            for (size_t at = 0; at < res.wire.size();) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE;
                // the loop handles partial sends.
                const ssize_t n = ::send(fd, res.wire.data() + at, res.wire.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            if (res.beforeEnd)
                res.beforeEnd();
            // Without a reset, the socket is shut down in order; either way the library then finds
            // the connection unusable and writes nothing further.
            if (!res.resetAfterWire)
                ::shutdown(fd, SHUT_RDWR);
        }
        if (res.resetAfterWire)
            resetConnection(localPort, remotePort);
        return;
    }
    out.status = res.status;
    for (const auto& [name, value] : res.headers)
        out.set_header(name, value);
    if (!res.producer) {
        if (!res.contentType.empty())
            out.set_header("Content-Type", res.contentType);
        if (res.status != 204 && res.status != 304) // these statuses never carry a body
            out.body = std::move(res.body);
        return;
    }
    // A producer that gives up, or writes less than its promised length, cuts the body.
    auto run = [this, producer = res.producer, localPort, remotePort, length = res.contentLength,
                chunked = res.chunked](httplib::DataSink& sink) {
        Connection connection(*this, sink);
        // With contentLength 1000, a producer that writes 400 bytes and returns true still counts
        // as unfinished, so the connection is reset.
        const bool finished = producer(connection) && (chunked || length < 0 || connection.written() >= length);
        if (!finished) {
            resetConnection(localPort, remotePort);
            return false;
        }
        // Only answers whose length the library does not know are ended explicitly; with a fixed
        // length the promised byte count ends the body.
        if (chunked || length < 0)
            sink.done();
        return true;
    };
    if (res.chunked)
        out.set_chunked_content_provider(res.contentType, [run](size_t, httplib::DataSink& sink) { return run(sink); });
    else if (res.contentLength < 0)
        out.set_content_provider(res.contentType, [run](size_t, httplib::DataSink& sink) { return run(sink); });
    else
        out.set_content_provider(size_t(res.contentLength), res.contentType,
                                 [run](size_t, size_t, httplib::DataSink& sink) { return run(sink); });
}

// A later call for the same path replaces the earlier handler; paths match exactly, without the
// query.
void HttpTestServer::on(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

void HttpTestServer::onDefault(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_default = std::move(handler);
}

QString HttpTestServer::baseUrl() const { return QStringLiteral("http://%1:%2").arg(QString::fromStdString(m_address)).arg(m_port); }

QUrl HttpTestServer::url(const QString& pathAndQuery) const { return QUrl(baseUrl() + pathAndQuery); }

std::vector<HttpTestServer::Request> HttpTestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int HttpTestServer::requestCount(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& r) { return r.path == path; }));
}

HttpTestServer::Request HttpTestServer::lastRequest(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
        if (it->path == path)
            return *it;
    return {};
}

void HttpTestServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Lookup order: the exact path, then the default handler, then a 404 with "{}".
HttpTestServer::Handler HttpTestServer::handlerFor(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_handlers.find(path);
    if (it != m_handlers.end())
        return it->second;
    if (m_default)
        return m_default;
    return [](const Request&) { return Response::json("{}", 404); };
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a condition that already holds wins even
    // with a timeout of zero; each pass waits at most 10 ms for events.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

QString loopbackAlias()
{
    const QString name = QHostInfo::localHostName().toLower();
    // Rejects names that say localhost outright and names that parse as an address.
    if (name.isEmpty() || name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))
        || QHostAddress().setAddress(name))
        return {};
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    const bool onlyHere = !addresses.isEmpty() && std::all_of(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
        return a == QHostAddress(QHostAddress::LocalHost);
    });
    return onlyHere ? name : QString();
}
