#pragma once
#include "HttpTypes.h"

class QAbstractNetworkCache;
class QNetworkCacheMetaData;

namespace Http {

// The response cache's rules for the answers the session reads itself, the same as Qt Network
// applies to its own, so that entries written either way are read either way.

// Whether a stored answer may be given without asking the server: it may be kept, does not ask to
// be checked again, and is within its expiry date (or, without one, a tenth of the time between
// its last change and its date).
bool isFresh(const QNetworkCacheMetaData& entry);

// Stores a whole answer for `url`: its status, its headers but those of the connection and cookies,
// when it expires (max-age, else Expires), and its body as sent (compressed or not). An answer
// marked no-store is not kept.
void storeAnswer(QAbstractNetworkCache& cache, const QUrl& url, const Response& answer, const QByteArray& bodyAsSent);

}
