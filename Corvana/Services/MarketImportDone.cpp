/*
 * Reads and builds the user info of a marketplace import notification and words the summary line
 * of a run of imports. The three functions share no state and can be called from any thread.
 */
#include "MarketImportDone.h"

namespace MarketImportDone {
std::optional<bool> outcomeFor(const QVariantMap& userInfo, qint64 itemId)
{
    const auto id = userInfo.constFind(QStringLiteral("id"));
    if (id == userInfo.cend())
        return std::nullopt;
    // Only integer meta types can match. A double such as 2.0, the text "2" or any other type
    // gives nullopt, just as a missing "id" does.
    switch (id->metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    if (id->toLongLong() != itemId)
        return std::nullopt;
    const auto success = userInfo.constFind(QStringLiteral("success"));
    if (success == userInfo.cend())
        return true;
    // A "success" of any type other than Bool, for example the text "false", is ignored and counts
    // as success.
    return success->metaType().id() == QMetaType::Bool ? success->toBool() : true;
}

QVariantMap userInfo(qint64 itemId, bool success)
{
    return {{QStringLiteral("id"), itemId}, {QStringLiteral("success"), success}};
}

QString summaryText(int imported, int failed)
{
    // Example: (3, 0) gives "3 imported" and (0, 2) gives "0 imported, 2 failed". A zero or
    // negative failed count adds nothing.
    QString text = QStringLiteral("%1 imported").arg(imported);
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text;
}
}
