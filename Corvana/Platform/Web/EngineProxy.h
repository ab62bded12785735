#pragma once
// The proxy on 127.0.0.1 that the web engine's every https connection goes through
// (PageConfinement::applyEngineSwitches names it), peer connections' TCP included: the engine
// asks it to CONNECT to a host and port, and it makes the tunnel only when `allows` accepts that
// host and port; anything else it answers 403 and connects nowhere. Nothing but CONNECT is
// spoken. Bytes are relayed as they come, both ways, until either side ends.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include <QObject>
#include <QString>
#include <functional>

class QTcpServer;

class EngineProxy : public QObject {
    Q_OBJECT
public:
    using Rule = std::function<bool(const QString& host, quint16 port)>;

    explicit EngineProxy(Rule allows, QObject* parent = nullptr);
    ~EngineProxy() override;

    // Starts listening on 127.0.0.1, on a port of the system's choosing; false when it cannot.
    bool listen();
    quint16 port() const;

private:
    void accept();

    Rule m_allows;
    QTcpServer* m_server;
};
