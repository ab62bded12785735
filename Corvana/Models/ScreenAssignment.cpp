/*
 * Describes the stored table for screen assignments and builds new assignments with a fresh id and
 * the current time.
 */
#include "ScreenAssignment.h"

const EntityDescription& ScreenAssignment::entity()
{
    using T = AttributeDescription::Type;
    // The columns follow forEachField's order, because stored values are read and written by
    // position; only id carries the third flag. The factory uses the private default constructor
    // to make empty records for loading.
    static const EntityDescription description{
        QStringLiteral("ScreenAssignment"),
        {
            {QStringLiteral("id"), T::text, true},
            {QStringLiteral("displayId"), T::text},
            {QStringLiteral("displayName"), T::text},
            {QStringLiteral("wallpaperId"), T::text},
            {QStringLiteral("mode"), T::text},
            {QStringLiteral("overlayHTML"), T::text},
            {QStringLiteral("reverseLoop"), T::integer},
            {QStringLiteral("updatedAt"), T::real},
        },
        {},
        [] { return new ScreenAssignment; },
    };
    return description;
}

// updatedAt starts at the current UTC time, and reverseLoop always holds a value in a new record.
ScreenAssignment::ScreenAssignment(QString displayId, QString displayName, QUuid wallpaperId, QString mode,
                                   std::optional<QString> overlayHTML, bool reverseLoop)
    : m_id(QUuid::createUuid()),
      m_displayId(std::move(displayId)),
      m_displayName(std::move(displayName)),
      m_wallpaperId(wallpaperId),
      m_mode(std::move(mode)),
      m_overlayHTML(std::move(overlayHTML)),
      m_reverseLoop(reverseLoop),
      m_updatedAt(QDateTime::currentDateTimeUtc())
{
}
