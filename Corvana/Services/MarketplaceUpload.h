#pragma once
#include <QString>
#include <QStringList>

// Pieces the upload forms share.
namespace MarketplaceUpload {
// The tags of a comma-separated field: split at every ",", each piece trimmed of white space and
// line breaks, empty pieces dropped, order kept (" night , ,sky,," → night, sky).
QStringList splitTags(const QString& text);
// The largest asset the marketplace takes: 110 MB (a file of exactly this size passes).
inline constexpr qint64 maxAssetBytes = 110ll * 1024 * 1024;
}
