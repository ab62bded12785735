#pragma once
// Every name the programs of this test process ask of the name service, as they ask it:
// - DNS: the window tests' program runs in a mount namespace of its own whose /etc/resolv.conf
//   names a loopback address of this process alone, port 53 (usePrivateResolver(), called by the
//   program's main before any thread starts); the programs it starts inherit it. A ResolverLog
//   listens there, answers every question "no such name" and keeps it. Whatever asks through the
//   system's resolver or reads /etc/resolv.conf itself (the web engine's own DNS client) is heard.
// - mDNS: a listener joined to 224.0.0.251 and ff02::fb, port 5353, on every multicast interface,
//   keeps the questions of every query sent there from this machine.
// The log runs on the event loop of the thread that made it.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QUdpSocket;

class ResolverLog : public QObject {
public:
    ResolverLog();
    ~ResolverLog() override;

    // Moves this process into a mount namespace of its own with its own /etc/resolv.conf; call at
    // the start of main, before any thread exists. False (and error() says why) when it cannot.
    static bool usePrivateResolver();
    // The address the private /etc/resolv.conf names.
    static QString privateResolverAddress();

    // Empty while both listeners listen; else why not.
    QString error() const;
    // Every question heard, in order: "DNS A name", "DNS AAAA name", "mDNS A name", ...
    QStringList questions() const { return m_questions; }
    // The questions whose name contains `part` (case-insensitive).
    QStringList questionsAbout(const QString& part) const;

private:
    void readDns();
    void readMdns(QUdpSocket* socket);

    std::unique_ptr<QUdpSocket> m_dns;
    QList<QUdpSocket*> m_mdns;
    QStringList m_questions;
    QString m_error;
};
