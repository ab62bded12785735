#pragma once
#include <QVariantMap>
#include <optional>

// The rule by which every view of a marketplace item (card, hero, preview sheet) reads a
// "marketImportDone" notification: it concerns the item when its "id" is an integer equal to the
// item's id (an id given as text, or none, concerns nobody). It then tells whether the import
// succeeded: the Boolean "success", true when the poster left it out.
namespace MarketImportDone {
std::optional<bool> outcomeFor(const QVariantMap& userInfo, qint64 itemId);
// The user info an import posts.
QVariantMap userInfo(qint64 itemId, bool success);
// How a run of imports ended, as the screens that start them say it: "2 imported", "0 imported,
// 1 failed" (one item or many alike).
QString summaryText(int imported, int failed);
}
