/*
 * Helpers shared by the marketplace upload forms: tag parsing and the size limit for an asset.
 */
#include "Services/MarketplaceUpload.h"

namespace MarketplaceUpload {

QStringList splitTags(const QString& text)
{
    QStringList tags;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const QString tag = piece.trimmed(); !tag.isEmpty())
            tags.append(tag);
    return tags;
}

}
