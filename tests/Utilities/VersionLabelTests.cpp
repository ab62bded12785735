// How saved versions are named on screen, under fixed locales and the UTC zone.
#include "Utilities/VersionLabel.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {
// ICU puts a narrow no-break space before the day period; compare with plain spaces.
QString plain(QString s) { return s.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' ')); }
}

TEST(VersionLabel, NotesNameAVersionElseItsDateInTheLocale)
{
    ScopedEnv tz("TZ", "UTC");
    const QDateTime when(QDate(2026, 12, 13), QTime(14, 5), Qt::UTC);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    struct Case {
        std::optional<QString> notes;
        QLocale locale;
        QString display, picker;
    };
    const Case cases[] = {
        {std::nullopt, us, "Dec 13, 2026, 2:05 PM", "Dec 13, 2026, 2:05 PM"},
        {QStringLiteral("   "), us, "Dec 13, 2026, 2:05 PM", "   "},
        {QString(), us, "Dec 13, 2026, 2:05 PM", "Dec 13, 2026, 2:05 PM"},
        {QStringLiteral(" Night "), us, " Night ", " Night "},
        {std::nullopt, de, "13.12.2026, 14:05", "13.12.2026, 14:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plain(VersionLabel::displayName(c.notes, when, c.locale)), c.display);
        EXPECT_EQ(plain(VersionLabel::pickerLabel(c.notes, when, c.locale)), c.picker);
    }
    EXPECT_EQ(plain(VersionLabel::cardTime(when, us)), "Dec 13, 2:05 PM");
    EXPECT_EQ(plain(VersionLabel::cardTime(when, de)), "13. Dez., 14:05");
    EXPECT_EQ(VersionLabel::shortDisplayName(std::nullopt, when, us), "Dec 13");
    EXPECT_EQ(VersionLabel::shortDisplayName(QStringLiteral("\n "), when, us), "Dec 13");
}
