// The Displays tab's cards over the real store on disk: what each card shows from the display list
// and the stored assignments, and what choosing a wallpaper in its sheet does.
#include "../Services/EngineFixtures.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Services/WallpaperAssignmentController.h"
#include "UI/Displays/DisplayCardModel.h"
#include "UI/Displays/DisplaysViewModel.h"
#include "Utilities/NotificationNames.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
using Display = DisplayCardModel::Display;

Display display(const QString& id, const QString& name, const QRect& frame, bool isMain = false)
{
    return Display{id, name, frame, isMain, nullptr};
}

QUrl touch(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return QUrl::fromLocalFile(path);
}

// What the engine was asked to do.
struct EngineCall {
    QString kind; // "video" or "still"
    QUrl url;
    QString displayId;
    bool operator==(const EngineCall&) const = default;
};

class DisplaysModelTest : public ::testing::Test {
protected:
    Wallpaper* add(const QString& title, const QUrl& imageURL, std::optional<QUrl> previewURL = std::nullopt,
                   std::optional<QUrl> generatedVideoURL = std::nullopt)
    {
        return store.insert(new Wallpaper(title, imageURL, QStringLiteral("Nature"), {}, previewURL, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          generatedVideoURL, std::nullopt, {}, std::nullopt));
    }
    void assign(const QString& displayId, const QUuid& wallpaperId, const QString& mode)
    {
        store.context().insert(new ScreenAssignment(displayId, displayId, wallpaperId, mode, std::nullopt, false));
        ASSERT_TRUE(store.context().save().ok());
    }
    QList<ScreenAssignment*> rowsOf(const QString& displayId)
    {
        QList<ScreenAssignment*> found;
        for (ScreenAssignment* row : store.rows())
            if (row->displayId() == displayId)
                found.append(row);
        return found;
    }
    DisplayCardModel::Engine recordingEngine()
    {
        return {[this](const QUrl& url, const QString& id) { calls.append({QStringLiteral("video"), url, id}); },
                [this](Wallpaper& w, const QString& id) { calls.append({QStringLiteral("still"), w.imageURL(), id}); }};
    }
    QString file(const QString& name) const { return home.path() + QLatin1Char('/') + name; }

    TempHome home;
    engine::LibraryStore store;
    QList<EngineCall> calls;
};

TEST_F(DisplaysModelTest, CardsShowEachDisplaysStoredAssignment)
{
    const QUrl still = touch(file("still.png"));
    const QUrl stillPreview = touch(file("still_preview.png"));
    const QUrl clip = touch(file("clip.mp4"));
    Wallpaper* photo = add(QStringLiteral("Photo"), still, stillPreview);
    Wallpaper* movie = add(QStringLiteral("Movie"), clip);
    Wallpaper* page = add(QStringLiteral("Page"), still);
    Wallpaper* gone = add(QStringLiteral("Gone"), still);
    const QUuid goneId = gone->id();
    store.context().remove(gone);
    ASSERT_TRUE(store.context().save().ok());

    assign(QStringLiteral("10"), photo->id(), QStringLiteral("static"));
    assign(QStringLiteral("20"), movie->id(), QStringLiteral("video"));
    assign(QStringLiteral("30"), goneId, QStringLiteral("video"));
    assign(QStringLiteral("50"), page->id(), QStringLiteral("web"));
    assign(QStringLiteral("10"), movie->id(), QStringLiteral("video")); // a second row: the first one counts

    struct Case {
        Display display;
        QString title;      // empty: "No wallpaper assigned"
        QString mode;
        bool purpleDot;
        std::optional<QUrl> preview;
        QString size;
        QString symbol;
    };
    const QList<Case> cases = {
        {display("10", "Built-in", QRect(0, 0, 1512, 982), true), "Photo", "static", false, stillPreview, "1512×982", "display"},
        {display("20", "LEFT", QRect(1512, 0, 2560, 1440)), "Movie", "video", true, clip, "2560×1440", "rectangle.on.rectangle"},
        {display("30", "RIGHT", QRect(4072, 0, 1920, 1080)), "", "video", true, std::nullopt, "1920×1080", "rectangle.on.rectangle"},
        {display("40", "Projector", QRect(0, 982, 800, 600)), "", "static", false, std::nullopt, "800×600", "rectangle.on.rectangle"},
        {display("50", "Panel", QRect(800, 982, 1024, 768)), "Page", "web", false, still, "1024×768", "rectangle.on.rectangle"},
    };
    QList<Display> displays;
    for (const Case& c : cases)
        displays.append(c.display);
    DisplaysViewModel model([&] { return displays; }, recordingEngine());

    ASSERT_EQ(model.cards().size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.display.name.toStdString());
        DisplayCardModel* card = model.cards()[i];
        EXPECT_EQ(card->display().id, c.display.id) << "cards keep the screens' order";
        EXPECT_EQ(card->assignedWallpaper() ? card->assignedWallpaper()->title() : QString(), c.title);
        EXPECT_EQ(card->wallpaperMode(), c.mode);
        EXPECT_EQ(card->isVideoMode(), c.purpleDot);
        EXPECT_EQ(card->previewURL(), c.preview);
        EXPECT_EQ(card->sizeText(), c.size);
        EXPECT_EQ(card->symbolName(), c.symbol);
        EXPECT_FALSE(card->showingPicker());
    }
    EXPECT_TRUE(calls.isEmpty()) << "showing the cards applies nothing";

    // Sizes drop their fractions and carry no grouping.
    EXPECT_EQ(DisplayCardModel::sizeText(QSizeF(1512.9, 982.5)), QStringLiteral("1512×982"));
    EXPECT_EQ(DisplayCardModel::sizeText(QSizeF(10240, 4320)), QString::fromUtf8("10240\u00D74320"));
}

TEST_F(DisplaysModelTest, ChoosingAWallpaperPutsItOnThatDisplayOnlyAndRecordsIt)
{
    const QUrl still = touch(file("still.png"));
    const QUrl generated = touch(file("generated.mp4"));
    const QUrl capitals = touch(file("CLIP.MOV"));
    const QUrl webm = touch(file("loop.webm"));
    Wallpaper* other = add(QStringLiteral("Other"), still);
    struct Case {
        const char* name;
        Wallpaper* wallpaper;
        EngineCall call;
        QString mode;
    };
    const QString target = QStringLiteral("2");
    const QList<Case> cases = {
        {"still picture", add(QStringLiteral("Still"), still), {"still", still, target}, "static"},
        {"generated video over a picture", add(QStringLiteral("Generated"), still, std::nullopt, generated),
         {"video", generated, target}, "video"},
        {"extension in capitals", add(QStringLiteral("Capitals"), capitals), {"video", capitals, target}, "video"},
        {"webm", add(QStringLiteral("Webm"), webm), {"video", webm, target}, "video"},
    };
    assign(QStringLiteral("1"), other->id(), QStringLiteral("static"));
    assign(target, other->id(), QStringLiteral("video"));
    const QList<Display> displays = {display("1", "LEFT", QRect(0, 0, 960, 1080), true),
                                     display(target, "RIGHT", QRect(960, 0, 960, 1080))};
    DisplaysViewModel model([&] { return displays; }, recordingEngine());
    DisplayCardModel* left = model.cards()[0];
    DisplayCardModel* right = model.cards()[1];
    QSignalSpy leftChanged(left, &DisplayCardModel::changed);
    QSignalSpy broadcast(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        leftChanged.clear();
        broadcast.clear();
        right->setShowingPicker(true);
        right->choose(*c.wallpaper);

        EXPECT_EQ(calls, QList<EngineCall>{c.call});
        EXPECT_FALSE(right->showingPicker()) << "the sheet closes";
        const QList<ScreenAssignment*> rows = rowsOf(target);
        ASSERT_EQ(rows.size(), 1) << "the display's row is updated, not doubled";
        EXPECT_EQ(rows[0]->wallpaperId(), c.wallpaper->id());
        EXPECT_EQ(rows[0]->mode(), c.mode);
        EXPECT_EQ(rows[0]->displayName(), QStringLiteral("RIGHT"));
        EXPECT_EQ(rows[0]->overlayHTML(), std::nullopt);
        EXPECT_FALSE(store.context().hasChanges()) << "saved";
        // The card reads the recorded choice back.
        EXPECT_EQ(right->assignedWallpaper(), c.wallpaper);
        EXPECT_EQ(right->wallpaperMode(), c.mode);
        // Every card hears of it; the other display keeps its own.
        int posted = 0;
        for (const QList<QVariant>& args : broadcast)
            posted += args.first().value<Notification>().name == NotificationNames::wallpaperChanged;
        EXPECT_EQ(posted, 1);
        EXPECT_GE(leftChanged.size(), 1);
        EXPECT_EQ(left->assignedWallpaper(), other);
        EXPECT_EQ(rowsOf(QStringLiteral("1")).size(), 1);
        EXPECT_EQ(rowsOf(QStringLiteral("1"))[0]->wallpaperId(), other->id());
    }
}

TEST_F(DisplaysModelTest, AChoiceWhoseFileIsMissingIsNotRecorded)
{
    const QUrl kept = touch(file("kept.png"));
    Wallpaper* before = add(QStringLiteral("Before"), kept);
    Wallpaper* missingStill = add(QStringLiteral("Missing still"), QUrl::fromLocalFile(file("missing.png")));
    Wallpaper* missingVideo = add(QStringLiteral("Missing video"), QUrl::fromLocalFile(file("missing.mp4")));
    assign(QStringLiteral("7"), before->id(), QStringLiteral("static"));
    const QList<Display> displays = {display("7", "Only", QRect(0, 0, 1920, 1080), true)};
    DisplaysViewModel model([&] { return displays; }, recordingEngine());
    DisplayCardModel* card = model.cards()[0];

    for (Wallpaper* w : {missingStill, missingVideo}) {
        card->choose(*w);
        ASSERT_EQ(rowsOf(QStringLiteral("7")).size(), 1);
        EXPECT_EQ(rowsOf(QStringLiteral("7"))[0]->wallpaperId(), before->id());
        EXPECT_EQ(card->assignedWallpaper(), before) << "the card shows what the display keeps";
    }
    EXPECT_EQ(calls.size(), 2) << "the engine still hears of the choice and reports the missing file itself";

    // A remote picture is recorded: the library fetches it before setting it.
    Wallpaper* remote = add(QStringLiteral("Remote"), QUrl(QStringLiteral("https://images.invalid/a.jpg")));
    card->choose(*remote);
    EXPECT_EQ(rowsOf(QStringLiteral("7"))[0]->wallpaperId(), remote->id());
}

TEST_F(DisplaysModelTest, CardsFollowDisplaysAndTheLibrary)
{
    Wallpaper* photo = add(QStringLiteral("Photo"), touch(file("photo.png")));
    assign(QStringLiteral("B"), photo->id(), QStringLiteral("static"));
    QList<Display> displays = {display("A", "LEFT", QRect(0, 0, 960, 1080), true)};
    DisplaysViewModel model([&] { return displays; }, recordingEngine());
    QSignalSpy changed(&model, &DisplaysViewModel::cardsChanged);
    DisplayCardModel* first = model.cards()[0];

    model.refresh();
    EXPECT_EQ(changed.size(), 0) << "the same displays keep their cards";

    displays.append(display("B", "RIGHT", QRect(960, 0, 960, 1080)));
    model.refresh();
    ASSERT_EQ(model.cards().size(), 2);
    EXPECT_EQ(model.cards()[0], first);
    EXPECT_EQ(model.cards()[1]->assignedWallpaper(), photo) << "a new display's card reads its assignment";

    displays.removeFirst();
    model.refresh();
    ASSERT_EQ(model.cards().size(), 1);
    EXPECT_EQ(model.cards()[0]->display().id, QStringLiteral("B"));
    EXPECT_EQ(changed.size(), 2);

    // The library deletes the wallpaper: the card no longer names it.
    DisplayCardModel* card = model.cards()[0];
    store.context().remove(photo);
    ASSERT_TRUE(store.context().save().ok());
    EXPECT_EQ(card->assignedWallpaper(), nullptr);

    // Without a library there are no assignments.
    WallpaperManager::shared().setModelContext(nullptr);
    EXPECT_EQ(card->assignedWallpaper(), nullptr);
    EXPECT_EQ(card->wallpaperMode(), QStringLiteral("static"));
    EXPECT_TRUE(DisplayCardModel::libraryWallpapers().isEmpty());
}
}
