#pragma once
// The proxy on 127.0.0.1 that the web engine's every https connection goes through
// (PageConfinement::applyEngineSwitches names it), peer connections' TCP included: the engine
// asks it to CONNECT to a host and port, and it makes the tunnel only when
// - `allows` accepts that host and port, and says whether the tunnel may lead to this machine or
//   its local network;
// - the proxy's own look-up of the host finds addresses of which none is of this machine or a
//   local network (Http::isLocalAddress), unless `allows` said it may lead there; the tunnel then
//   goes to the addresses just checked, in their order: the name is never looked up again;
// - the first thing the engine sends in the tunnel is the opening of a TLS handshake (a
//   ClientHello in one record) that names the host asked for (when it is a name) and offers an
//   HTTP protocol ("h2" or "http/1.1"): what the engine's web requests send, which its request
//   interceptor has let through for the one view whose media address it is. A peer connection's
//   TURN over TCP (plain STUN) or over TLS (no HTTP protocol offered) never gets a tunnel, to any
//   host.
// Anything else is answered 403 (before the tunnel) or closed (in it) and connects nowhere: the
// host is connected to only once the handshake's opening has been checked. Nothing but CONNECT
// is spoken. Bytes are then relayed as they come, both ways, until either side ends.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QTcpServer;

class EngineProxy : public QObject {
    Q_OBJECT
public:
    enum class Reach {
        publicAddressesOnly, // none of this machine or a local network
        anyAddress,
    };
    // No value: no tunnel to `host` and `port`.
    using Rule = std::function<std::optional<Reach>(const QString& host, quint16 port)>;

    explicit EngineProxy(Rule allows, QObject* parent = nullptr);
    ~EngineProxy() override;

    // Starts listening on 127.0.0.1, on a port of the system's choosing; false when it cannot.
    bool listen();
    quint16 port() const;

    // Whether `record` starts with a whole TLS record holding a ClientHello that offers "h2" or
    // "http/1.1" and, for a host that is a name, names `host` (case aside); its server name, when
    // it gives one, must be `host`. Incomplete: std::nullopt (more bytes are needed).
    static std::optional<bool> isWebRequestHello(const QByteArray& record, const QString& host);

private:
    void accept();

    Rule m_allows;
    QTcpServer* m_server;
};
