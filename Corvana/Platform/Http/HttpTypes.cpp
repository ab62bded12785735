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

}
