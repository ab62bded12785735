/*
 * Implements the plain HTTP data helpers: case-insensitive header look-up and replacement on
 * requests and responses, the text for each transport error code, the scheme check, and the test
 * of whether an address or host as written points at this machine or a local network. isLocalHost
 * reduces a host to a name or a literal address and passes addresses to isLocalAddress.
 * isLocalAddress tests fixed IPv4 ranges or Qt's IPv6 classifications, then asks the process-wide
 * OwnAddresses object. That object is shared by all threads behind one mutex and rereads the
 * interface list at most once per ownAddressesLife.
 */
#include "HttpTypes.h"

#include <QMutex>
#include <QNetworkInterface>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace Http {
namespace {
using IPv6Bytes = std::array<quint8, 16>;

// Copies the 16 raw bytes of a Qt IPv6 address into a std::array, so addresses compare with ==
// inside std::find.
IPv6Bytes bytesOf(const Q_IPV6ADDR& address)
{
    IPv6Bytes bytes;
    std::memcpy(bytes.data(), address.c, bytes.size());
    return bytes;
}

// How long a reading of this machine's own addresses is taken as it stands: an address the
// machine gains (another network, a VPN) counts within that time, and the list is read at most
// once in it however many connections are checked.
constexpr std::chrono::milliseconds ownAddressesLife{1000};

// The addresses of this machine's own network interfaces, up or not, whatever their range (a
// public address of its own leads here as surely as 127.0.0.1). Shared by every thread.
class OwnAddresses {
public:
    // Converts the address before taking the lock, so only the refresh and the search run under
    // it. An address that toIPv4Address accepts (plain IPv4 or ::ffff:a.b.c.d) is searched in m_v4
    // and any other in m_v6; v6 is left zeroed for IPv4 because it is not read then.
    bool contains(const QHostAddress& address)
    {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4 address written as IPv6
        const IPv6Bytes v6 = isV4 ? IPv6Bytes{} : bytesOf(address.toIPv6Address());
        QMutexLocker lock(&m_mutex);
        const auto now = std::chrono::steady_clock::now();
        // Reads on the first call and again once the last reading is ownAddressesLife old;
        // m_readAt is taken before read(), so a call 1000 ms after it starts another reading.
        if (!m_read || now - m_readAt >= ownAddressesLife) {
            read();
            m_read = true;
            m_readAt = now;
        }
        return isV4 ? std::find(m_v4.begin(), m_v4.end(), v4) != m_v4.end()
                    : std::find(m_v6.begin(), m_v6.end(), v6) != m_v6.end();
    }

private:
    // Rebuilds both lists from scratch, so an address the machine has lost stops matching after
    // the next reading. Interface addresses are converted to IPv4 exactly as contains converts its
    // argument, so both sides compare in the same form; entries of other protocols are skipped.
    void read()
    {
        m_v4.clear();
        m_v6.clear();
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
            for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
                const QHostAddress ip = entry.ip();
                bool isV4 = false;
                const quint32 v4 = ip.toIPv4Address(&isV4);
                if (isV4)
                    m_v4.push_back(v4);
                else if (ip.protocol() == QAbstractSocket::IPv6Protocol)
                    m_v6.push_back(bytesOf(ip.toIPv6Address()));
            }
    }

    QMutex m_mutex;
    bool m_read = false;
    std::chrono::steady_clock::time_point m_readAt;
    std::vector<quint32> m_v4;
    std::vector<IPv6Bytes> m_v6;
};

bool isOwnAddress(const QHostAddress& address)
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static auto* own = new OwnAddresses; // never destroyed: a worker thread may still ask at exit
    return own->contains(address);
}
}

// Maps each URLError code to its user-facing text; badURL and unsupportedURL share one text. Any
// other code, including ones outside the enum, gets the generic text but keeps its own number in
// the Error.
Error URLError::make(int code)
{
    QString text;
    switch (code) {
    case cancelled: text = QStringLiteral("cancelled"); break;
    case badURL: text = QStringLiteral("unsupported URL"); break;
    case timedOut: text = QStringLiteral("The request timed out."); break;
    case unsupportedURL: text = QStringLiteral("unsupported URL"); break;
    case cannotFindHost: text = QStringLiteral("A server with the specified hostname could not be found."); break;
    case cannotConnectToHost: text = QStringLiteral("Could not connect to the server."); break;
    case networkConnectionLost: text = QStringLiteral("The network connection was lost."); break;
    case httpTooManyRedirects: text = QStringLiteral("too many HTTP redirects"); break;
    case notConnectedToInternet: text = QStringLiteral("The Internet connection appears to be offline."); break;
    case badServerResponse: text = QStringLiteral("The server responded with an invalid answer."); break;
    case requestBodyStreamExhausted: text = QStringLiteral("The file being sent could not be read to its end."); break;
    case dataLengthExceedsMaximum: text = QStringLiteral("The resource exceeds the maximum size."); break;
    case secureConnectionFailed: text = QStringLiteral("A secure connection to the server could not be made."); break;
    default: text = QStringLiteral("The request failed."); break;
    }
    return Error{URLErrorDomain, code, text};
}

bool isAllowedScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Removing every header of that name first leaves exactly one, appended at the end of the list;
// names match regardless of case.
void Request::setHeader(const QByteArray& name, const QByteArray& value)
{
    removeHeader(name);
    headers.append({name, value});
}

// Returns the first match in list order; an absent header and one with an empty value both give an
// empty array.
QByteArray Request::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool Request::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void Request::removeHeader(const QByteArray& name)
{
    // removeIf drops every header with that name, not only the first.
    headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray Response::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// An address that converts to IPv4 is tested against each range by comparing its top `bits` bits
// with the network's; others use Qt's IPv6 classifications. Either way the interface addresses are
// checked last, since that check takes the lock and may reread the list.
bool isLocalAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4 address written as IPv6
    if (isV4) {
        const auto in = [v4](quint32 network, int bits) { return (v4 >> (32 - bits)) == (network >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16)
            || in(0xAC100000, 12) || in(0xC0A80000, 16) || v4 == 0xFFFFFFFF || isOwnAddress(address);
    }
    return address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast()
        || address == QHostAddress::AnyIPv6 || isOwnAddress(address);
}

// Works on the text alone, with no DNS look-up. It lowercases the host and strips every trailing
// dot, so "LocalHost.." matches; whatever is left that is not a localhost name is tried as a
// literal address.
bool isLocalHost(const QString& host)
{
    QString name = host.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1); // "localhost." is the same host
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    // A host starting with '[' loses its first and last characters before parsing, so "[::1]" is
    // read as ::1; a name that does not parse as an address is not local.
    if (!address.setAddress(name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name))
        return false;
    return isLocalAddress(address);
}

}
