#include "HttpTypes.h"

namespace Http {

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

void Request::setHeader(const QByteArray& name, const QByteArray& value)
{
    removeHeader(name);
    headers.append({name, value});
}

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
    headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray Response::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool isLocalAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4 address written as IPv6
    if (isV4) {
        const auto in = [v4](quint32 network, int bits) { return (v4 >> (32 - bits)) == (network >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16)
            || in(0xAC100000, 12) || in(0xC0A80000, 16) || v4 == 0xFFFFFFFF;
    }
    return address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast()
        || address == QHostAddress::AnyIPv6;
}

bool isLocalHost(const QString& host)
{
    QString name = host.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1); // "localhost." is the same host
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    if (!address.setAddress(name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name))
        return false;
    return isLocalAddress(address);
}

}
