#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <optional>

// A typed key-value store that survives restarts: one JSON file, written atomically on every
// change. Values keep their kind (Boolean, integer, double, string, data, date, array, dictionary),
// so a reader can tell a stored 1 from a stored true. Reads never fail: a missing or damaged file
// reads as empty. Writing keeps what it cannot read: an entry of a kind it does not know is written
// back unchanged, and a damaged file is first renamed to "<name>.damaged".
class UserDefaults {
public:
    explicit UserDefaults(QString filePath);

    // The user's store: $XDG_CONFIG_HOME/Corvana/defaults.json (followed when the variable changes).
    static UserDefaults& standard();

    QString filePath() const;

    // The stored value with its kind (QMetaType Bool, LongLong, Double, QString, QByteArray,
    // QDateTime, QVariantList, QVariantMap), or an invalid QVariant when missing.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    // A string value, or a number's text; nothing for other kinds.
    std::optional<QString> string(const QString& key) const;
    // A data value; nothing for other kinds.
    std::optional<QByteArray> data(const QString& key) const;
    // An array value; nothing for other kinds.
    std::optional<QVariantList> array(const QString& key) const;

    // Stores a value (an invalid QVariant removes the key). Returns false when the file could not
    // be written; the value is kept in memory for this session either way.
    bool set(const QString& key, const QVariant& value);
    // Stores several values (as set does each) with one write of the file.
    bool setValues(const QVariantMap& values);
    bool remove(const QString& key) { return set(key, QVariant()); }

private:
    void reloadIfChanged() const;
    bool writeLocked() const;

    QString m_path;
    mutable QMutex m_mutex;
    mutable QVariantMap m_values;
    mutable QJsonObject m_unknown; // entries of kinds this store does not read, as they were
    mutable bool m_damaged = false;
    mutable QDateTime m_loadedModified;
    mutable qint64 m_loadedSize = -1;
};
