#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// Pauses playback while chosen applications are in front.
class AutomationManager {
public:
    // One automation rule as stored in the settings.
    struct Rule {
        QUuid id;
        QString bundleId;
        std::optional<QString> preferredCategory;
        std::optional<QString> preferredTitle;
        std::optional<QUuid> wallpaperId;
        bool pauseOnActive = false;

        bool operator==(const Rule&) const = default;

        // Writes "id", "bundleId" and "pauseOnActive" always, the optional keys when present.
        QByteArray toJson() const;
        // Reads only "id", "bundleId" and "pauseOnActive", each required.
        static std::optional<Rule> fromJson(const QByteArray& json);
        // A JSON array of rules; one bad element fails the whole list.
        static std::optional<QList<Rule>> listFromJson(const QByteArray& json);
    };
};
