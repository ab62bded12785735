// The cache view in a window: the size in the accent colour, the clear button with its spinner,
// and the result line.
#include "UI/AppleCacheManagementView.h"
#include "UI/AppleCacheManagementViewModel.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/Theme.h"
#include "Utilities/CacheManager.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(CacheManagementView, ShowsTheSizeAndClears)
{
    TempHome home;
    AppTheme::applyDarkAppearance(*qApp);
    CacheManager::shared().setCacheOwners({});
    QDir().mkpath(home.supportFolder());
    for (const auto& [name, bytes] : {std::pair{"desktop_old.png", 400'000}, std::pair{"temp_keep.mov", 100'000}}) {
        QFile f(home.supportFolder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    }

    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #262626;"));
    auto* layout = new QVBoxLayout(&window);
    auto* view = new AppleCacheManagementView;
    layout->addWidget(view);
    window.resize(480, 160);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sizeLabel()->text() == QStringLiteral("500 KB"); }, 3000));
    EXPECT_FALSE(view->resultLine()->isVisible());
    QTest::qWait(50);

    const QPoint origin = view->sizeLabel()->mapToGlobal(QPoint(0, 0));
    const QImage size = window.screen()->grabWindow(0, origin.x(), origin.y(), view->sizeLabel()->width(),
                                                    view->sizeLabel()->height()).toImage();
    int accent = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QColor c = size.pixelColor(x, y);
            accent += c.blue() > 180 && c.red() < 80;
        }
    EXPECT_GT(accent, 20) << "the size is written in the accent colour";

    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(view->clearButton()->isEnabled());
    EXPECT_TRUE(view->spinner()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->resultLine()->isVisible(); }, 3000));
    EXPECT_EQ(view->resultLabel()->text(), QStringLiteral("Cleared 400 KB"));
    QTest::qWait(50);
    EXPECT_GE(view->resultLabel()->width(), view->resultLabel()->sizeHint().width()) << "the whole line is shown";
    EXPECT_TRUE(view->clearButton()->isEnabled());
    EXPECT_FALSE(view->spinner()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sizeLabel()->text() == QStringLiteral("100 KB"); }, 3000));
}
