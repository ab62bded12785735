// The Displays tab's cards over the real store on disk: what each card shows from the display list
// and the stored assignments, and what choosing a wallpaper in its sheet does.
#include "../Services/EngineFixtures.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Services/WallpaperApplyService.h"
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
    // Only the first display of each test is marked main; the last field is left null.
    return Display{id, name, frame, isMain, nullptr};
}

QUrl touch(const QString& path)
{
    // Writes one byte so the file exists; an open failure is reported through EXPECT, and the URL
    // is returned either way.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return QUrl::fromLocalFile(path);
}

// What the apply service was asked to do.
struct ApplyCall {
    Wallpaper* wallpaper;
    std::optional<QSet<QString>> displays;
    WallpaperVersion* version;
    bool updateAssignments;
    std::optional<QString> overlay;
    bool operator==(const ApplyCall&) const = default;
};

class DisplaysModelTest : public ::testing::Test {
protected:
    // Every choice goes to the one apply path; here it is recorded instead of carried out.
    DisplaysModelTest()
    {
        // Every apply request is recorded instead of carried out; the destructor clears the
        // handler because the service is shared by every test.
        WallpaperApplyService::shared().setApplyHandler([this](const WallpaperApplyService::ApplyRequest& r) {
            // A null version pointer means the request named no version.
            calls.append({r.wallpaper.data(), r.displays, r.version.data(), r.updateAssignments, r.assignmentOverlay});
        });
    }
    ~DisplaysModelTest() override { WallpaperApplyService::shared().setApplyHandler({}); }

    // Inserts a Nature record; `previewURL` and `generatedVideoURL` stay absent unless given.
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
        // Each call inserts a new row, even for a display that already has one, which is how a
        // display gets the two rows checked below.
        store.context().insert(new ScreenAssignment(displayId, displayId, wallpaperId, mode, std::nullopt, false));
        ASSERT_TRUE(store.context().save().ok());
    }
    QList<ScreenAssignment*> rowsOf(const QString& displayId)
    {
        QList<ScreenAssignment*> found;
        // Scans every stored row, so duplicates for one display are all counted.
        for (ScreenAssignment* row : store.rows())
            if (row->displayId() == displayId)
                found.append(row);
        return found;
    }
    QString file(const QString& name) const { return home.path() + QLatin1Char('/') + name; }

    // Members are built in declaration order, so the temporary home exists before the store is
    // made and is removed only after it.
    TempHome home;
    engine::LibraryStore store;
    QList<ApplyCall> calls;
};

TEST_F(DisplaysModelTest, CardsShowEachDisplaysStoredAssignment)
{
    const QUrl still = touch(file("still.png"));
    const QUrl stillPreview = touch(file("still_preview.png"));
    const QUrl clip = touch(file("clip.mp4"));
    Wallpaper* photo = add(QStringLiteral("Photo"), still, stillPreview);
    Wallpaper* movie = add(QStringLiteral("Movie"), clip);
    Wallpaper* page = add(QStringLiteral("Page"), still);
    // The "Gone" record is deleted after its id is kept, so display 30 ends up assigned to a
    // wallpaper that no longer exists.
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
    // Only the main display gets "display"; display 30 keeps mode "video" and its purple dot with
    // no title; display 40 has no row and falls back to "static"; a stored preview is preferred
    // for the photo, the clip's own URL is used for the movie, and the image for the web page.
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
    // The lambda captures the list by reference, so the model sees whatever the list holds when it
    // asks.
    DisplaysViewModel model([&] { return displays; });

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
    // No thousands separator appears in 10240, and the sign between the numbers is U+00D7.
    EXPECT_EQ(DisplayCardModel::sizeText(QSizeF(10240, 4320)), QString::fromUtf8("10240\u00D74320"));
}

TEST_F(DisplaysModelTest, AChoiceGoesThroughTheApplyServiceForThatDisplayOnly)
{
    const QUrl still = touch(file("still.png"));
    const QUrl generated = touch(file("generated.mp4"));
    const QUrl clip = touch(file("CLIP.MOV"));
    Wallpaper* other = add(QStringLiteral("Other"), still);
    const QString target = QStringLiteral("2");
    // The card no longer tells videos from stills: every kind takes the same road.
    const QList<Wallpaper*> choices = {add(QStringLiteral("Still"), still),
                                       add(QStringLiteral("Generated"), still, std::nullopt, generated),
                                       add(QStringLiteral("Clip"), clip),
                                       add(QStringLiteral("Missing"), QUrl::fromLocalFile(file("missing.png")))};
    // Both displays start on "Other", so a change reaching the wrong display would show up on the
    // left card.
    assign(QStringLiteral("1"), other->id(), QStringLiteral("static"));
    assign(target, other->id(), QStringLiteral("video"));
    const QList<Display> displays = {display("1", "LEFT", QRect(0, 0, 960, 1080), true),
                                     display(target, "RIGHT", QRect(960, 0, 960, 1080))};
    DisplaysViewModel model([&] { return displays; });
    DisplayCardModel* left = model.cards()[0];
    DisplayCardModel* right = model.cards()[1];
    // The spy sees every posted notification; the loop below counts only wallpaperChanged among
    // them.
    QSignalSpy broadcast(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);

    for (Wallpaper* w : choices) {
        SCOPED_TRACE(w->title().toStdString());
        calls.clear();
        broadcast.clear();
        // The picker is opened first so the check below proves the choice closes it.
        right->setShowingPicker(true);
        right->choose(*w);

        // Each kind gives the same request: only the target display, no version, assignments to be
        // updated, and no overlay.
        const ApplyCall expected{w, QSet<QString>{target}, nullptr, true, std::nullopt};
        EXPECT_EQ(calls, QList<ApplyCall>{expected});
        EXPECT_FALSE(right->showingPicker()) << "the sheet closes";
        // The card shows what is recorded: the handler here recorded nothing.
        EXPECT_EQ(right->assignedWallpaper(), other);
        int posted = 0;
        for (const QList<QVariant>& args : broadcast)
            posted += args.first().value<Notification>().name == NotificationNames::wallpaperChanged;
        EXPECT_EQ(posted, 1);
        EXPECT_EQ(left->assignedWallpaper(), other);
    }
    // Because the recording handler writes nothing, each display still has its single starting row
    // after four choices.
    EXPECT_EQ(rowsOf(QStringLiteral("1")).size(), 1);
    EXPECT_EQ(rowsOf(target).size(), 1);

    // What the apply service records is what every card reads back.
    WallpaperApplyService::shared().setApplyHandler([](const WallpaperApplyService::ApplyRequest& r) {
        for (const QString& id : *r.displays)
            WallpaperAssignmentController::shared().upsertAssignment(id, QStringLiteral("RIGHT"), r.wallpaper->id(),
                                                                     QStringLiteral("video"), std::nullopt, false);
    });
    QSignalSpy leftChanged(left, &DisplayCardModel::changed);
    right->choose(*choices[2]);
    EXPECT_EQ(right->assignedWallpaper(), choices[2]);
    EXPECT_TRUE(right->isVideoMode());
    // Every card is told about the choice, even one whose assignment did not change.
    EXPECT_GE(leftChanged.size(), 1) << "every card hears of the choice";
    EXPECT_EQ(left->assignedWallpaper(), other);
    // The upsert updates the display's existing row in place, so the count stays at one.
    ASSERT_EQ(rowsOf(target).size(), 1) << "the display's row is updated, not doubled";
    EXPECT_EQ(rowsOf(target)[0]->wallpaperId(), choices[2]->id());
}

TEST_F(DisplaysModelTest, CardsFollowDisplaysAndTheLibrary)
{
    Wallpaper* photo = add(QStringLiteral("Photo"), touch(file("photo.png")));
    // An assignment stored for "B" before any display "B" is listed.
    assign(QStringLiteral("B"), photo->id(), QStringLiteral("static"));
    QList<Display> displays = {display("A", "LEFT", QRect(0, 0, 960, 1080), true)};
    DisplaysViewModel model([&] { return displays; });
    QSignalSpy changed(&model, &DisplaysViewModel::cardsChanged);
    DisplayCardModel* first = model.cards()[0];

    model.refresh();
    // Refreshing with the same ids emits nothing and keeps the card objects.
    EXPECT_EQ(changed.size(), 0) << "the same displays keep their cards";

    displays.append(display("B", "RIGHT", QRect(960, 0, 960, 1080)));
    model.refresh();
    ASSERT_EQ(model.cards().size(), 2);
    // Adding a display keeps the existing card object and appends a new one.
    EXPECT_EQ(model.cards()[0], first);
    EXPECT_EQ(model.cards()[1]->assignedWallpaper(), photo) << "a new display's card reads its assignment";

    displays.removeFirst();
    model.refresh();
    ASSERT_EQ(model.cards().size(), 1);
    EXPECT_EQ(model.cards()[0]->display().id, QStringLiteral("B"));
    // One emission per refresh that changed the list: the addition and the removal.
    EXPECT_EQ(changed.size(), 2);

    // The library deletes the wallpaper: the card no longer names it.
    DisplayCardModel* card = model.cards()[0];
    store.context().remove(photo);
    ASSERT_TRUE(store.context().save().ok());
    // The card looks up its wallpaper again, so a deletion in the store shows at once.
    EXPECT_EQ(card->assignedWallpaper(), nullptr);

    // Without a library there are no assignments.
    WallpaperManager::shared().setModelContext(nullptr);
    EXPECT_EQ(card->assignedWallpaper(), nullptr);
    EXPECT_EQ(card->wallpaperMode(), QStringLiteral("static"));
    EXPECT_TRUE(DisplayCardModel::libraryWallpapers().isEmpty());
}
}
