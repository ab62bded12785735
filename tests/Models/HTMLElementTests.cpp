/*
 * Checks that an HTML element decodes from JSON only when all eight keys are present with the
 * right types. Extra keys are ignored. The decoded element encodes back to the same object, and
 * two elements compare by value.
 */
#include "Models/HTMLElement.h"
#include "ProjectFixtures.h"

TEST(HTMLElement, JsonNeedsAllEightKeys)
{
    const QJsonObject o{{"id", fixtures::layerId}, {"tag", "div"}, {"html", "<b>x</b>"}, {"x", 40}, {"y", 40.5},
                        {"width", 200}, {"height", 100}, {"rotation", -15}};
    auto e = HTMLElement::decode(fixtures::bytes(o));
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->y, 40.5);
    EXPECT_EQ(QJsonDocument::fromJson(*e->encode()).object(), o);

    QJsonObject extra = o;
    extra["z"] = 1;
    EXPECT_TRUE(HTMLElement::decode(fixtures::bytes(extra)).ok());
    for (const char* key : {"id", "tag", "html", "x", "y", "width", "height", "rotation"}) {
        QJsonObject missing = o;
        missing.remove(key);
        EXPECT_FALSE(HTMLElement::decode(fixtures::bytes(missing)).ok()) << key;
    }
    QJsonObject wrong = o;
    wrong["width"] = "200";
    EXPECT_FALSE(HTMLElement::decode(fixtures::bytes(wrong)).ok());
}

TEST(HTMLElement, Equality)
{
    HTMLElement a{QUuid::createUuid(), "div", "x", 1, 2, 3, 4, 0.0};
    HTMLElement b = a;
    // A rotation of -0.0 compares equal to 0.0 as a double, so the elements stay equal. A new id
    // alone makes them differ.
    b.rotation = -0.0;
    EXPECT_EQ(a, b);
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
}
