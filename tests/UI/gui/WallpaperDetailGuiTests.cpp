#include "Models/Wallpaper.h"
#include "Platform/UserDefaults.h"
#include "Services/AerialIntegrationService.h"
#include "Models/WallpaperVersion.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToggleSwitch.h"
#include "UI/Detail/CompactActionButton.h"
#include "UI/Detail/VersionThumbnailCard.h"
#include "UI/Detail/VersionsPicker.h"
#include "UI/Detail/WallpaperDetailView.h"
#include "UI/Detail/WallpaperDetailViewModel.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverStateWriter.h"
#include "support/LibraryFixture.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"

#include <QApplication>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QTest>

namespace {
class WallpaperDetailGui : public LibraryFixture {
protected:
    WallpaperDetailGui() : LibraryFixture(true) {}

    Wallpaper* addWallpaper(const QString& title, const QUrl& image, const std::optional<QUrl>& local)
    {
        auto* w = new Wallpaper(title, image, "Nature", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, local,
                                std::nullopt, std::nullopt, {}, std::nullopt);
        context().insert(w);
        EXPECT_TRUE(context().save().ok());
        return w;
    }
    // Answers the next modal message box and keeps its texts.
    static void answerNextAlert(QStringList* texts)
    {
        QTimer::singleShot(0, [texts] {
            (void)waitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *texts << box->text() << box->informativeText();
                box->buttons().first()->click();
            }
        });
    }
    static QJsonObject readJson(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    void installAerial() { QDir().mkpath(home.path() + QStringLiteral("/Library/Screen Savers/Aerial.saver/Contents")); }
};

TEST_F(WallpaperDetailGui, PaneShowsVersionsActionsAndTheDisplayMenu)
{
    AppTheme::applyDarkAppearance(*qApp);
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("still.png"), QColor(30, 90, 160), 640, 360));
    auto* w = new Wallpaper("misty-forest_dawn.com", QUrl::fromLocalFile(src("clip.mp4")), "Nature", {}, QUrl::fromLocalFile(src("still.png")),
                            QUrl("https://source.example/page"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, {}, std::nullopt);
    context().insert(w);
    QImage thumb(80, 45, QImage::Format_RGB32);
    thumb.fill(Qt::darkMagenta);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "PNG");
    QList<WallpaperVersion*> versions;
    for (int i = 0; i < 3; ++i) {
        auto* v = new WallpaperVersion("{}", std::nullopt, i == 1 ? std::optional<QString>(" Rainy ") : std::nullopt, std::nullopt,
                                       i == 2 ? std::optional<QByteArray>("garbage") : std::optional<QByteArray>(png));
        v->setCreatedAt(QDateTime(QDate(2024, 3, 1 + i), QTime(9, 0), Qt::UTC));
        versions.append(v);
    }
    w->setVersions(versions);
    ASSERT_TRUE(context().save().ok());

    const int decodedBefore = VersionThumbnailCard::decodedThumbnails();
    WallpaperDetailView view(w, &context());
    view.resize(560, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(600);
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Misty Forest Dawn"));
    QStringList labels;
    for (CompactActionButton* b : view.actionButtons())
        labels << b->label();
    EXPECT_EQ(labels, (QStringList{"Like", "Set", "Pause", "Stop", "Edit", "Source"}));
    EXPECT_TRUE(view.speedSection()->isVisible());
    EXPECT_EQ(view.speedText()->text(), QStringLiteral("1.0x"));

    // Newest first; no selection and no current version: the last stored one is active.
    const auto cards = view.versionsPicker()->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_TRUE(cards[0]->isActive());
    EXPECT_EQ(cards[1]->displayName(), QStringLiteral(" Rainy "));
    EXPECT_FALSE(cards[0]->hasThumbnail()) << "garbage thumbnail data shows the placeholder";
    EXPECT_EQ(VersionThumbnailCard::decodedThumbnails() - decodedBefore, 3);
    QTest::mouseClick(cards[2], Qt::LeftButton);
    EXPECT_EQ(view.model()->selectedVersionId(), std::optional<QUuid>(versions[0]->id()));
    EXPECT_TRUE(view.versionsPicker()->cards()[2]->isActive());
    view.repaint();
    EXPECT_EQ(VersionThumbnailCard::decodedThumbnails() - decodedBefore, 3) << "no decoding on redraw";

    const QPoint origin = view.mapToGlobal(QPoint(0, 0));
    QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), view.width(), view.height())
        .save(QStringLiteral(CORVANA_BINARY_DIR "/wallpaper-detail.png"));

    std::unique_ptr<QMenu> menu(view.model()->makeApplyMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Apply To"));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2 + ScreenManager::shared().screens().size());
    EXPECT_EQ(actions[0]->text(), QStringLiteral("All Displays"));
    EXPECT_TRUE(actions[1]->isSeparator());
    for (qsizetype i = 0; i < ScreenManager::shared().screens().size(); ++i) {
        EXPECT_EQ(actions[2 + i]->text(), ScreenManager::shared().screens()[i].name);
        EXPECT_EQ(actions[2 + i]->data().toString(), ScreenManager::shared().screens()[i].id);
    }

    // A source that is neither a web page nor a file does nothing.
    w->setSourceURL(QUrl("javascript:alert(1)"));
    EXPECT_EQ(view.model()->openSource(), QStringLiteral("none"));
}

TEST_F(WallpaperDetailGui, SyncWithAerialLinksThePanesVideoIntoAerialsFolder)
{
    AppTheme::applyDarkAppearance(*qApp);
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("waves.mp4"), 160, 90, 10, 0.5));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("waves.png"), QColor(20, 110, 140), 320, 180));
    Wallpaper* w = addWallpaper("ocean-waves", QUrl::fromLocalFile(src("waves.png")), QUrl::fromLocalFile(src("waves.mp4")));
    {
        WallpaperDetailView without(w, &context());
        EXPECT_TRUE(without.aerialRow()->isHidden()) << "no Aerial, no row";
    }
    installAerial();
    WallpaperDetailView view(w, &context());
    view.resize(560, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.aerialRow()->isVisible());
    QTest::mouseClick(view.aerialSwitch(), Qt::LeftButton);
    EXPECT_TRUE(view.model()->aerialSyncEnabled());

    // Every display's screen-saver entry is now this video; Aerial's folder links to it.
    const QJsonObject displays = readJson(ScreensaverStateWriter::stateFilePath()).value("displays").toObject();
    ASSERT_EQ(displays.size(), QGuiApplication::screens().size());
    for (const QJsonValue& entry : displays)
        EXPECT_EQ(entry.toObject().value("videoURL").toString(), src("waves.mp4"));
    const QString shared = AerialIntegrationService::Locations::defaultSharedFolder();
    const QFileInfo link(shared + QStringLiteral("/Corvana Current.mp4"));
    ASSERT_TRUE(link.isSymLink());
    EXPECT_EQ(link.symLinkTarget(), src("waves.mp4"));
    QFile entries(shared + QStringLiteral("/entries.json"));
    ASSERT_TRUE(entries.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entries.readAll().contains(link.absoluteFilePath().toUtf8()));
    UserDefaults aerial(AerialIntegrationService::Locations::current().aerialDomainFile);
    EXPECT_EQ(aerial.object(QStringLiteral("localVideoPath")).toString(), shared);
    const QPoint origin = view.mapToGlobal(QPoint(0, 0));
    QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), view.width(), view.height())
        .save(QStringLiteral(CORVANA_BINARY_DIR "/wallpaper-detail-aerial.png"));

    // Off again: Aerial keeps what it has.
    QTest::mouseClick(view.aerialSwitch(), Qt::LeftButton);
    EXPECT_FALSE(view.model()->aerialSyncEnabled());
    EXPECT_TRUE(QFileInfo(link.absoluteFilePath()).isSymLink());
}

TEST_F(WallpaperDetailGui, SyncWithAerialExplainsWhyItCannot)
{
    AppTheme::applyDarkAppearance(*qApp);
    installAerial();
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("still.png"), QColor(90, 40, 40), 64, 64));
    const struct {
        const char* name;
        std::optional<QUrl> local;
        QString message;
        bool switchStaysOn;
    } cases[] = {
        {"a still picture", std::nullopt, QStringLiteral("Aerial sync requires a video wallpaper"), false},
        {"a video gone from disk", QUrl::fromLocalFile(src("gone.mov")), QStringLiteral("Current video file does not exist on disk."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wallpaper* w = addWallpaper(c.name, QUrl::fromLocalFile(src("still.png")), c.local);
        WallpaperDetailView view(w, &context());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QStringList alert;
        answerNextAlert(&alert);
        QTest::mouseClick(view.aerialSwitch(), Qt::LeftButton);
        EXPECT_EQ(alert.value(0), c.message);
        EXPECT_EQ(view.aerialSwitch()->isChecked(), c.switchStaysOn);
        EXPECT_FALSE(QFileInfo::exists(AerialIntegrationService::Locations::defaultSharedFolder() + QStringLiteral("/entries.json")));
    }
}
}
