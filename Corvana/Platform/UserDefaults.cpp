#include "UserDefaults.h"

#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <memory>

// On disk every value is a one-key object naming its kind: {"bool":true}, {"int":3},
// {"double":0.5}, {"string":"x"}, {"data":"<base64>"}, {"date":<seconds since 1970>},
// {"array":[...]}, {"dict":{...}}. JSON alone cannot keep 1 apart from 1.0 or text from bytes.
namespace {
QJsonValue encodeValue(const QVariant& v)
{
    QJsonObject o;
    switch (v.typeId()) {
    case QMetaType::Bool:
        o[QStringLiteral("bool")] = v.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        o[QStringLiteral("int")] = v.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        o[QStringLiteral("double")] = v.toDouble();
        break;
    case QMetaType::QByteArray:
        o[QStringLiteral("data")] = QString::fromLatin1(v.toByteArray().toBase64());
        break;
    case QMetaType::QDateTime:
        o[QStringLiteral("date")] = double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0;
        break;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const QVariant& e : v.toList())
            a.append(encodeValue(e));
        o[QStringLiteral("array")] = a;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject d;
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            d[it.key()] = encodeValue(it.value());
        o[QStringLiteral("dict")] = d;
        break;
    }
    default:
        o[QStringLiteral("string")] = v.toString();
        break;
    }
    return o;
}

QVariant decodeValue(const QJsonValue& j, int depth = 0)
{
    if (!j.isObject() || depth > 64)
        return {};
    const QJsonObject o = j.toObject();
    if (o.size() != 1)
        return {};
    const QString kind = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (kind == QLatin1String("bool") && v.isBool())
        return v.toBool();
    if (kind == QLatin1String("int") && v.isDouble())
        return QVariant::fromValue<qlonglong>(qlonglong(v.toDouble()));
    if (kind == QLatin1String("double") && v.isDouble())
        return v.toDouble();
    if (kind == QLatin1String("string") && v.isString())
        return v.toString();
    if (kind == QLatin1String("data") && v.isString())
        return QByteArray::fromBase64(v.toString().toLatin1());
    if (kind == QLatin1String("date") && v.isDouble())
        return QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble() * 1000.0), Qt::UTC);
    if (kind == QLatin1String("array") && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& e : v.toArray()) {
            QVariant d = decodeValue(e, depth + 1);
            if (!d.isValid())
                return {};
            list.append(d);
        }
        return list;
    }
    if (kind == QLatin1String("dict") && v.isObject()) {
        QVariantMap map;
        const QJsonObject d = v.toObject();
        for (auto it = d.begin(); it != d.end(); ++it) {
            QVariant e = decodeValue(it.value(), depth + 1);
            if (!e.isValid())
                return {};
            map.insert(it.key(), e);
        }
        return map;
    }
    return {};
}

QString standardPath() { return Paths::configHome() + QStringLiteral("/Corvana/defaults.json"); }
}

UserDefaults::UserDefaults(QString filePath) : m_path(std::move(filePath)) {}

UserDefaults& UserDefaults::standard()
{
    static QMutex guard;
    static std::unique_ptr<UserDefaults> instance;
    QMutexLocker lock(&guard);
    const QString path = standardPath();
    if (!instance || instance->filePath() != path)
        instance = std::make_unique<UserDefaults>(path);
    return *instance;
}

QString UserDefaults::filePath() const { return m_path; }

void UserDefaults::reloadIfChanged() const
{
    const QFileInfo info(m_path);
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    if (size == m_loadedSize && modified == m_loadedModified)
        return;
    m_loadedSize = size;
    m_loadedModified = modified;
    m_values.clear();
    m_unknown = QJsonObject();
    m_damaged = false;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // A file that is not an object of values is kept aside before the first write replaces it.
    m_damaged = !doc.isObject() && !bytes.trimmed().isEmpty();
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        QVariant v = decodeValue(it.value());
        if (v.isValid())
            m_values.insert(it.key(), v);
        else
            m_unknown.insert(it.key(), it.value()); // written back as it was read
    }
}

QVariant UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    return m_values.value(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

bool UserDefaults::set(const QString& key, const QVariant& value) { return setValues(QVariantMap{{key, value}}); }

bool UserDefaults::setValues(const QVariantMap& values)
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().isValid())
            m_values.insert(it.key(), decodeValue(encodeValue(it.value())));
        else
            m_values.remove(it.key());
        m_unknown.remove(it.key());
    }
    return writeLocked();
}

bool UserDefaults::writeLocked() const
{
    QJsonObject root = m_unknown;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        root[it.key()] = encodeValue(it.value());
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_damaged) {
        const QString aside = m_path + QStringLiteral(".damaged");
        QFile::remove(aside);
        if (!QFile::rename(m_path, aside))
            return false;
        m_damaged = false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return false;
    const QFileInfo info(m_path);
    m_loadedSize = info.size();
    m_loadedModified = info.lastModified();
    return true;
}
