#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}

// A small HTTP/1.1 server for tests (cpp-httplib underneath), listening on a free port of
// 127.0.0.1 (or of another IPv4 address of this machine) from construction to destruction.
// Connections may be kept alive. Handlers answer by path
// (the query is not part of the match) and can fail on purpose: any status, a delay before the
// answer, a reset connection, a body written piece by piece (chunked or with a declared length),
// a stalled body, a body cut in the middle and an answer written byte for byte as given.
class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string target;                                  // path and query as sent
        std::string path;                                    // decoded path
        std::string rawQuery;                                // the query as sent, undecoded
        std::vector<std::pair<std::string, std::string>> query; // decoded query items, in order
        std::vector<std::pair<std::string, std::string>> headers; // names in lower case
        std::string body;                                    // up to bodyKeepLimit bytes
        long long bodySize = 0;                              // every byte received

        std::string header(std::string_view lowerName) const; // empty when absent
        bool hasHeader(std::string_view lowerName) const;
        std::string queryValue(std::string_view name) const;
        std::vector<std::string> queryValues(std::string_view name) const;
    };

    // Writes a body piece by piece from a producer.
    class Sink {
    public:
        // Sends bytes (as one chunk when the answer is chunked); false once the peer is gone.
        virtual bool write(std::string_view bytes) = 0;
        // Waits, returning early (false) when the server stops.
        virtual bool sleep(int ms) = 0;
        virtual ~Sink() = default;
    };

    struct Response {
        int status = 200;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int delayMs = 0;             // before the status line
        bool resetConnection = false; // close the socket at once with a reset, no answer at all
        // Streaming: the producer writes the body; returning false cuts the connection with a
        // reset, without ending the body. With `chunked` false the Content-Length is `contentLength` (which may
        // promise more than the producer writes), else chunked transfer coding is used.
        std::function<bool(Sink&)> producer;
        bool chunked = false;
        long long contentLength = -1;
        // When set, these bytes go out as they are in place of the answer (status line, headers
        // and body, which may end anywhere), then the connection closes in order, or with a reset.
        std::string wire;
        bool resetAfterWire = false;
        std::function<void()> beforeEnd; // called between the wire's bytes and the end

        static Response json(std::string body, int status = 200);
        static Response text(std::string body, int status = 200);
        // Headers then no body bytes until the server stops.
        static Response stalled(long long promisedLength = 1000);
        // A chunked body of these pieces with a pause before each; with `cut` the final empty
        // chunk never comes and the connection closes instead.
        static Response chunks(std::vector<std::string> pieces, int pauseMs = 0, bool cut = false);
        // A redirect to `location`.
        static Response redirect(std::string location, int status = 302);
        // Exactly these bytes, then the end of the connection (see `wire`).
        static Response raw(std::string wire, bool reset = false, std::function<void()> beforeEnd = {});
    };

    using Handler = std::function<Response(const Request&)>;

    // `threads`: how many connections it serves at once (stalled answers and kept-alive
    // connections each hold one). `address`: where it listens, an IPv4 address of this machine.
    explicit HttpTestServer(int threads = 32, const std::string& address = "127.0.0.1");
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Answers requests for `path` (any method); unknown paths get 404 with an empty JSON object.
    void on(const std::string& path, Handler handler);
    void onDefault(Handler handler);
    // Bodies longer than this are counted but not kept (default 16 MiB).
    void setBodyKeepLimit(long long bytes) { m_bodyKeepLimit = bytes; }
    // Once this many bytes of a request's body arrived, the connection is reset without an answer
    // (-1, the default: bodies are read whole).
    void cutBodiesAfter(long long bytes) { m_cutBodiesAfter = bytes; }

    int port() const { return m_port; }
    QString baseUrl() const;   // "http://127.0.0.1:<port>" (its address)
    QUrl url(const QString& pathAndQuery) const;

    std::vector<Request> requests() const;
    int requestCount(const std::string& path) const;
    Request lastRequest(const std::string& path) const; // empty Request when none
    void clearRequests();

    // Stops accepting, wakes every stalled or sleeping answer and joins all threads.
    void stop();

private:
    class Connection;
    void answer(const httplib::Request& in, httplib::Response& out, std::string body, long long bodySize);
    Handler handlerFor(const std::string& path) const;
    // Waits up to `ms`; true when the server began to stop meanwhile.
    bool waitForStop(int ms);

    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::string m_address;
    long long m_bodyKeepLimit = 16ll << 20;
    std::atomic<long long> m_cutBodiesAfter{-1};
    std::atomic<bool> m_stopping{false};
    std::thread m_listenThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Handler> m_handlers;
    Handler m_default;
    std::vector<Request> m_requests;
};

// Runs the event loop until `done` holds or the time is up; returns whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A name of this machine that leads to 127.0.0.1, where these servers listen, without saying so
// in its writing (neither "localhost" nor an address): the machine's own name on most machines,
// whose addresses only a look-up tells. Empty when it has none that leads only there.
QString loopbackAlias();
