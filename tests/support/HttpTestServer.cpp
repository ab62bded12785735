#include "HttpTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string percentDecode(std::string_view s, bool plusIsSpace)
{
    const QByteArray in = QByteArray(s.data(), qsizetype(s.size()));
    QByteArray prepared = in;
    if (plusIsSpace)
        prepared.replace('+', ' ');
    return QByteArray::fromPercentEncoding(prepared).toStdString();
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Buffered reading of one connection.
class Reader {
public:
    explicit Reader(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}

    bool readLine(std::string& line)
    {
        line.clear();
        for (;;) {
            const auto pos = m_buffer.find("\r\n");
            if (pos != std::string::npos) {
                line = m_buffer.substr(0, pos);
                m_buffer.erase(0, pos + 2);
                return true;
            }
            if (m_buffer.size() > 64 * 1024 || !fill())
                return false;
        }
    }
    // Reads exactly n bytes, keeping at most `keep` of them.
    bool readBody(long long n, long long keep, std::string& out, long long& total)
    {
        total = 0;
        while (total < n) {
            if (m_buffer.empty() && !fill())
                return false;
            const long long take = std::min<long long>(n - total, (long long)m_buffer.size());
            const long long room = std::max<long long>(0, keep - (long long)out.size());
            out.append(m_buffer, 0, size_t(std::min(take, room)));
            m_buffer.erase(0, size_t(take));
            total += take;
        }
        return true;
    }

private:
    bool fill()
    {
        char chunk[65536];
        for (;;) {
            if (m_stopping)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r < 0)
                return false;
            if (r == 0)
                continue;
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            m_buffer.append(chunk, size_t(got));
            return true;
        }
    }
    int m_fd;
    const std::atomic<bool>& m_stopping;
    std::string m_buffer;
};

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(size_t(sent));
    }
    return true;
}
}

class ServerSink : public HttpTestServer::Sink {
public:
    ServerSink(HttpTestServer& server, int fd, bool chunked) : m_server(server), m_fd(fd), m_chunked(chunked) {}
    bool write(std::string_view bytes) override
    {
        if (m_server.m_stopping)
            return false;
        if (!m_chunked)
            return sendAll(m_fd, bytes);
        if (bytes.empty())
            return true;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return sendAll(m_fd, size) && sendAll(m_fd, bytes) && sendAll(m_fd, "\r\n");
    }
    bool sleep(int ms) override
    {
        std::unique_lock lock(m_server.m_mutex);
        return !m_server.m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_server.m_stopping.load(); });
    }

private:
    HttpTestServer& m_server;
    int m_fd;
    bool m_chunked;
};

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
    Response r = json(std::move(body), status);
    r.contentType = "text/plain; charset=utf-8";
    return r;
}

HttpTestServer::Response HttpTestServer::Response::stalled(long long promisedLength)
{
    Response r;
    r.contentLength = promisedLength;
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

HttpTestServer::HttpTestServer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 64) != 0)
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    m_wake.notify_all();
    ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_connections);
    }
    for (auto& t : threads)
        t.join();
}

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

QString HttpTestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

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

void HttpTestServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping)
                return;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpTestServer::serve(int fd)
{
    Reader reader(fd, m_stopping);
    bool keepAlive = true;
    while (keepAlive && !m_stopping) {
        std::string line;
        if (!reader.readLine(line) || line.empty())
            break;
        Request req;
        {
            const auto sp1 = line.find(' ');
            const auto sp2 = line.rfind(' ');
            if (sp1 == std::string::npos || sp2 == sp1)
                break;
            req.method = line.substr(0, sp1);
            req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        long long contentLength = 0;
        bool chunkedBody = false;
        while (reader.readLine(line) && !line.empty()) {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            if (name == "content-length")
                contentLength = std::atoll(value.c_str());
            if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos)
                chunkedBody = true;
            if (name == "connection" && lower(value) == "close")
                keepAlive = false;
            req.headers.emplace_back(std::move(name), std::move(value));
        }
        const auto q = req.target.find('?');
        req.path = percentDecode(req.target.substr(0, q), false);
        if (q != std::string::npos) {
            req.rawQuery = req.target.substr(q + 1);
            size_t start = 0;
            while (start <= req.rawQuery.size()) {
                auto end = req.rawQuery.find('&', start);
                if (end == std::string::npos)
                    end = req.rawQuery.size();
                const std::string item = req.rawQuery.substr(start, end - start);
                if (!item.empty()) {
                    const auto eq = item.find('=');
                    req.query.emplace_back(percentDecode(item.substr(0, eq), true),
                                           eq == std::string::npos ? std::string() : percentDecode(item.substr(eq + 1), true));
                }
                start = end + 1;
            }
        }
        if (chunkedBody) {
            for (;;) {
                if (!reader.readLine(line))
                    goto done;
                const long long size = std::strtoll(line.c_str(), nullptr, 16);
                if (size == 0) {
                    reader.readLine(line);
                    break;
                }
                long long got = 0;
                if (!reader.readBody(size, m_bodyKeepLimit, req.body, got))
                    goto done;
                req.bodySize += got;
                reader.readLine(line);
            }
        } else if (contentLength > 0) {
            if (!reader.readBody(contentLength, m_bodyKeepLimit, req.body, req.bodySize))
                break;
        }
        {
            const Handler handler = handlerFor(req.path);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req);
            }
            Response res = handler(req);
            if (res.delayMs > 0) {
                std::unique_lock lock(m_mutex);
                if (m_wake.wait_for(lock, std::chrono::milliseconds(res.delayMs), [&] { return m_stopping.load(); }))
                    break;
            }
            if (res.resetConnection) {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                break;
            }
            if (res.status == 204 || res.status == 304)
                res.body.clear(); // these statuses never carry a body
            std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
            if (!res.contentType.empty())
                head += "Content-Type: " + res.contentType + "\r\n";
            for (const auto& [k, v] : res.headers)
                head += k + ": " + v + "\r\n";
            if (res.producer && res.chunked)
                head += "Transfer-Encoding: chunked\r\n";
            else
                head += "Content-Length: " + std::to_string(res.producer ? res.contentLength : (long long)res.body.size()) + "\r\n";
            head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
            if (!sendAll(fd, head))
                break;
            if (res.producer) {
                ServerSink sink(*this, fd, res.chunked);
                if (!res.producer(sink)) {
                    // A reset, so that the client cannot take the cut for a finished body.
                    linger l{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    break;
                }
                if (res.chunked && !sendAll(fd, "0\r\n\r\n"))
                    break;
            } else if (req.method != "HEAD" && !sendAll(fd, res.body)) {
                break;
            }
        }
    }
done:
    std::lock_guard lock(m_mutex);
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}
