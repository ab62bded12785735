// The editor's state: overlay elements from projects, saving versions, the apply decision,
// imports and the files it keeps.
#include "EditorFixtures.h"

#include "Platform/NotificationCenter.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/OverlayHTML.h"
#include "Services/WallpaperProjects.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using VM = WallpaperEditorViewModel;

// The editor is given the wallpaper's id, so the save finds the wallpaper by id. An image-only
// project has no overlay elements until the default snippet is added.
TEST_F(EditorTest, ASavedOverlayComesBackOnceAndSavesByteForByte)
{
    Wallpaper* w = addWallpaper(QStringLiteral("Sunset"), QUrl::fromLocalFile(image("sunset.png")));
    auto first = editor(project(QStringLiteral("Sunset"), {media(EditorLayer::Kind::image, w->imageURL())}), w->id());
    first->populateElementsFromProject();
    EXPECT_TRUE(first->htmlElements().isEmpty());
    first->addHTMLElement(VM::defaultHTMLSnippet());
    // No rendered video is passed, which is why generatedVideoURL stays empty below.
    const auto saved = first->saveToLibrary(std::nullopt);
    ASSERT_TRUE(saved && saved->stored);
    EXPECT_EQ(saved->tier, VM::SaveTier::byId);
    ASSERT_EQ(w->versions().size(), 1);
    WallpaperVersion* v = w->versions().first();
    const QString overlay = *v->overlayHTML();
    // The default snippet is placed in the default 40,40,200×100 box with rotation 0.
    EXPECT_EQ(overlay, OverlayHTML::wrapperOpeningTag()
                           + "\n<div style=\"position:absolute;left:40px;top:40px;width:200px;height:100px;transform: "
                             "rotate(0deg); transform-origin: top left;\">"
                           + VM::defaultHTMLSnippet() + "</div>\n</div>");
    // The version is saved with null notes; SaveTiers counts such rows on disk.
    EXPECT_FALSE(v->notes());
    EXPECT_EQ(w->currentVersionId(), v->id());
    EXPECT_FALSE(w->generatedVideoURL());
    // The wallpaper's own project data mirrors its current version.
    EXPECT_EQ(w->projectData(), v->projectData());

    // The saved project: the image, then one web layer "Web" holding the overlay.
    const QJsonObject json = QJsonDocument::fromJson(v->projectData()).object();
    const QJsonArray layers = json.value("layers").toArray();
    ASSERT_EQ(layers.size(), 2);
    // The overlay's web layer is appended last even though its zIndex is 0.
    const QJsonObject webLayer = layers.last().toObject();
    EXPECT_EQ(webLayer.value("type").toString(), "web");
    EXPECT_EQ(webLayer.value("html").toString(), overlay);
    EXPECT_EQ(webLayer.value("properties").toObject().value("name").toString(), "Web");
    EXPECT_EQ(webLayer.value("properties").toObject().value("zIndex").toInt(), 0);

    // Thumbnail: a 640 x 360 JPEG.
    const QImage thumb = QImage::fromData(*v->thumbnailData(), "JPEG");
    EXPECT_EQ(thumb.size(), QSize(640, 360));

    // Reopened on the saved project: the element comes back once and saves to the same text.
    auto reopened = editor(WallpaperProject::decode(v->projectData()).value(), w->id());
    reopened->populateElementsFromProject();
    // Exactly one element: the web layer that holds the overlay is read into its element, not kept
    // beside it as a second one.
    ASSERT_EQ(reopened->htmlElements().size(), 1);
    ASSERT_TRUE(reopened->saveToLibrary(std::nullopt));
    ASSERT_EQ(w->versions().size(), 2);
    EXPECT_EQ(*w->versions().last()->overlayHTML(), overlay);
    // Each save appends a new version with a new id and makes it the current one.
    EXPECT_NE(w->versions().last()->id(), v->id());
    EXPECT_EQ(w->currentVersionId(), w->versions().last()->id());
}

// A user's overlay typed into a web layer (a styled block, a <style> with @keyframes, a text a
// <script> updates), saved, opened again, and typed into the reopened "Web" layer once more: the
// text is saved as typed, as the first save kept it, never read apart into bare element boxes.
// Text the editor wrote itself, pasted back into the layer, still comes back as its boxes, each once.
TEST_F(EditorTest, TextTypedIntoAReopenedOverlaySavesAsTyped)
{
    // The typed text holds nested absolute divs, a style block and a script, and must still be
    // kept as one element.
    const QString typed = QStringLiteral(
        "<style>@keyframes glow{from{opacity:.4}to{opacity:1}}</style>\n"
        "<div style=\"position:absolute;left:40px;top:30px;width:300px;height:120px;background:#204080;"
        "animation:glow 2s infinite alternate\">\n"
        "  <div id=\"clock\" style=\"position:absolute;left:10px;top:10px;color:#ffcc00\">--:--</div>\n"
        "</div>\n"
        "<div style=\"position:absolute;left:40px;top:200px;color:#fff\">Hello</div>\n"
        "<script>document.getElementById('clock').textContent = new Date().toLocaleTimeString();</script>");
    Wallpaper* w = addWallpaper(QStringLiteral("Clock"), QUrl::fromLocalFile(image("clock.png")));
    const EditorLayer added = web(QStringLiteral("<div style=\"padding:20px\">New Overlay</div>"));
    auto first = editor(project(QStringLiteral("Clock"), {media(EditorLayer::Kind::image, w->imageURL())}), w->id());
    first->populateElementsFromProject();
    // The web layer is added first and then has its html replaced, the way a user types into a new
    // layer.
    first->editProject([&](WallpaperProject& p) { p.addLayer(added); });
    first->editLayer(added.id(), [&](EditorLayer& l) { l.as<EditorLayer::Web>()->html = typed; });
    ASSERT_TRUE(first->saveToLibrary(std::nullopt));
    const QString firstOverlay = *w->versions().last()->overlayHTML();
    // The first save holds the typed text verbatim inside the wrapper.
    ASSERT_TRUE(firstOverlay.contains(typed));

    const struct {
        const char* name;
        QString text;
        QString saved; // the overlay the next version holds
    } cases[] = {
        {"the same text", typed, firstOverlay},
        {"one word changed", QString(typed).replace("Hello", "Hallo"), QString(firstOverlay).replace("Hello", "Hallo")},
        {"the editor's own text", firstOverlay, firstOverlay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens the latest version, so every case starts from the save of the case
        // before it.
        auto reopened = editor(WallpaperProject::decode(w->versions().last()->projectData()).value(), w->id());
        reopened->populateElementsFromProject();
        ASSERT_EQ(reopened->htmlElements().size(), 1);
        const EditorLayer* layer = nullptr;
        // The last web layer in the decoded project is the one to type into.
        for (const EditorLayer& l : reopened->project().layers)
            if (l.as<EditorLayer::Web>())
                layer = &l;
        ASSERT_NE(layer, nullptr);
        reopened->editLayer(layer->id(), [&](EditorLayer& l) { l.as<EditorLayer::Web>()->html = c.text; });
        ASSERT_TRUE(reopened->saveToLibrary(std::nullopt));
        // The texts are compared as std::string so that a failure prints both.
        EXPECT_EQ(w->versions().last()->overlayHTML()->toStdString(), c.saved.toStdString());
        EXPECT_EQ(reopened->htmlElements().size(), 1);
    }
}

TEST_F(EditorTest, WebLayersAddedEditedOrRemovedSinceOpeningFollowTheOverlay)
{
    // The web layer's 400×300 natural size, scaled by 2 and 1, gives an 800×300 box at 10,20 with
    // rotation 5.
    auto vm = editor(project(QStringLiteral("T"), {web("<b>hand made</b>", LayerTransform{{10, 20}, {2, 1}, 5, 1})}));
    vm->populateElementsFromProject();
    ASSERT_EQ(vm->htmlElements().size(), 1);
    const HTMLElement& handMade = vm->htmlElements().first();
    EXPECT_EQ(handMade.html, "<b>hand made</b>");
    EXPECT_EQ(QRectF(handMade.x, handMade.y, handMade.width, handMade.height), QRectF(10, 20, 800, 300));
    EXPECT_EQ(handMade.rotation, 5);

    const EditorLayer added = web("<i>later</i>");
    vm->editProject([&](WallpaperProject& p) { p.addLayer(added); });
    // buildOverlayHTML picks up a web layer added after populating. Calling it twice must not add
    // that layer's element a second time.
    const QString once = vm->buildOverlayHTML();
    EXPECT_EQ(once.count("<i>later</i>"), 1);
    EXPECT_EQ(vm->buildOverlayHTML().count("<i>later</i>"), 1);

    // Editing the layer's html replaces its element rather than adding a new one beside it.
    vm->editLayer(added.id(), [](EditorLayer& l) { l.as<EditorLayer::Web>()->html = "<i>edited</i>"; });
    const QString edited = vm->buildOverlayHTML();
    EXPECT_FALSE(edited.contains("later"));
    EXPECT_EQ(edited.count("<i>edited</i>"), 1);

    // Deleting the layer drops its element, leaving only the hand-made one.
    vm->editProject([&](WallpaperProject& p) { p.deleteLayer(added.id()); });
    EXPECT_FALSE(vm->buildOverlayHTML().contains("edited"));
    EXPECT_EQ(vm->htmlElements().size(), 1);
}

TEST_F(EditorTest, OnlyTheFirstWebLayerIsReadForElementDivs)
{
    const QString saved = OverlayHTML::buildOverlayHTML({HTMLElement{QUuid::createUuid(), "div", "A", 1, 2, 3, 4, 0},
                                                         HTMLElement{QUuid::createUuid(), "div", "B", 5, 6, 7, 8, 0}});
    // Both web layers hold the same two-element overlay text.
    auto vm = editor(project(QStringLiteral("T"), {web(saved), web(saved)}));
    vm->populateElementsFromProject();
    // The first web layer is split into A and B; the second is kept as one element holding its
    // whole text.
    ASSERT_EQ(vm->htmlElements().size(), 3);
    EXPECT_EQ(vm->htmlElements()[0].html, "A");
    EXPECT_EQ(vm->htmlElements()[1].html, "B");
    EXPECT_EQ(vm->htmlElements()[2].html, saved);
    // Saving keeps one web layer, last.
    const WallpaperProject copy = vm->savedCopy(vm->buildOverlayHTML());
    ASSERT_EQ(copy.layers.size(), 1);
    EXPECT_EQ(copy.layers.last().properties().name, "Web");
}

// A web layer holding a page of its own (a marketplace item's overlay), as the desktop shows it
// over the whole screen: it stays one whole page through saving and opening again, and goes into
// its layer's box only once the layer is moved.
TEST_F(EditorTest, APageOfItsOwnStaysAWholePageUntilItsLayerIsMoved)
{
    // Positioned by right and bottom only, with no left or top.
    const QString page = QStringLiteral("<div style=\"position:absolute;right:40px;bottom:40px\">21:47</div>");
    const EditorLayer layer = web(page);
    auto vm = editor(project(QStringLiteral("T"), {media(EditorLayer::Kind::video, QUrl::fromLocalFile("/x.mp4")), layer}));
    vm->populateElementsFromProject();
    ASSERT_EQ(vm->htmlElements().size(), 1);
    const QString overlay = vm->buildOverlayHTML();
    // Such a page is wrapped in a full-size div (0,0, 100%×100%) with no rotation, not in its
    // layer's box.
    EXPECT_EQ(overlay, OverlayHTML::wrapperOpeningTag()
                           + "\n<div style=\"position:absolute;left:0px;top:0px;width:100%;height:100%;\">" + page
                           + "</div>\n</div>");

    // savedCopy puts the overlay back into a project. Reopening must unwrap the page, and
    // rebuilding gives the same text.
    auto reopened = editor(vm->savedCopy(overlay));
    reopened->populateElementsFromProject();
    ASSERT_EQ(reopened->htmlElements().size(), 1);
    EXPECT_EQ(reopened->htmlElements().first().html, page);
    EXPECT_EQ(reopened->buildOverlayHTML(), overlay);

    // Moving the layer turns the page into a boxed element: the 400×300 natural size at the new
    // position.
    vm->editLayer(layer.id(), [](EditorLayer& l) { l.as<EditorLayer::Web>()->transform.position = QPointF(100, 50); });
    // Called for its effect: building syncs htmlElements with the current layers.
    vm->buildOverlayHTML();
    ASSERT_EQ(vm->htmlElements().size(), 1);
    const HTMLElement& moved = vm->htmlElements().first();
    EXPECT_EQ(QRectF(moved.x, moved.y, moved.width, moved.height), QRectF(100, 50, 400, 300));
}

TEST_F(EditorTest, ProjectLoadedNotificationFallsBackOnlyToPostedText)
{
    // The project has only an image layer, so the only source of elements is the notification.
    auto vm = editor(project(QStringLiteral("T"), {media(EditorLayer::Kind::image, QUrl::fromLocalFile("/x.png"))}));
    const QString overlay = QStringLiteral("<div style='position: ABSOLUTE; left: 50%; top: 10vh'>A</div>");
    struct Case {
        const char* name;
        QVariantMap userInfo;
        int expected;
    };
    // Only a non-empty string under "overlayHTML" yields an element. An empty string, null, a
    // number or a missing key yield none. Each call replaces what the call before it produced, so
    // "text" gives 1 and then "empty text" gives 0.
    const Case cases[] = {
        {"text", {{"overlayHTML", overlay}}, 1},
        {"empty text", {{"overlayHTML", QString()}}, 0},
        {"null", {{"overlayHTML", QVariant::fromValue(nullptr)}}, 0},
        {"number", {{"overlayHTML", 42}}, 0},
        {"no user info", {}, 0},
    };
    for (const Case& c : cases) {
        vm->handleEditorProjectLoaded(Notification{"editorProjectLoaded", c.userInfo});
        EXPECT_EQ(vm->htmlElements().size(), c.expected) << c.name;
    }
    vm->handleEditorProjectLoaded(Notification{"editorProjectLoaded", {{"overlayHTML", overlay}}});
    const HTMLElement& a = vm->htmlElements().first();
    // The posted text is read by the same rules as ReaderRules: 50% gives 550, 10vh gives 72, and
    // the default size is 100×60.
    EXPECT_EQ(QRectF(a.x, a.y, a.width, a.height), QRectF(550, 72, 100, 60));
}

TEST_F(EditorTest, SaveTiers)
{
    const QUrl asset = QUrl::fromLocalFile(image("asset.png"));
    // Both "Same" wallpapers share the project's title; other is inserted first and does not share
    // the asset.
    Wallpaper* other = addWallpaper(QStringLiteral("Same"), QUrl::fromLocalFile("/elsewhere.png"));
    Wallpaper* byAsset = addWallpaper(QStringLiteral("Same"), asset);
    Wallpaper* target = addWallpaper(QStringLiteral("Target"), QUrl::fromLocalFile("/t.png"));
    struct Case {
        const char* name;
        std::optional<QUuid> id;
        QList<EditorLayer> layers;
        Wallpaper* expected;
        std::optional<VM::SaveTier> tier;
    };
    // An id that matches is used first. Otherwise a wallpaper whose title and image asset both
    // match is used. Otherwise, with no id, the first wallpaper with the title is used. An unknown
    // id with a media layer still reaches the asset tier. An unknown id with only a web layer gets
    // no title fallback. An empty project finds nothing even with a valid id.
    const Case cases[] = {
        {"by id", target->id(), {media(EditorLayer::Kind::image, asset)}, target, VM::SaveTier::byId},
        {"unknown id, asset matches", QUuid::createUuid(), {media(EditorLayer::Kind::image, asset)}, byAsset,
         VM::SaveTier::byTitleAndAsset},
        {"no id, asset matches", std::nullopt, {media(EditorLayer::Kind::image, asset)}, byAsset, VM::SaveTier::byTitleAndAsset},
        {"no id, asset unknown", std::nullopt, {media(EditorLayer::Kind::image, QUrl::fromLocalFile("/no.png"))}, nullptr, {}},
        {"no id, web first: first title", std::nullopt, {web("x")}, other, VM::SaveTier::byTitle},
        {"unknown id, web first: title skipped", QUuid::createUuid(), {web("x")}, nullptr, {}},
        {"empty project", target->id(), {}, nullptr, {}},
    };
    for (const Case& c : cases) {
        auto vm = editor(project(QStringLiteral("Same"), c.layers), c.id);
        const auto found = vm->findTargetWallpaper();
        EXPECT_EQ(found ? found->first : nullptr, c.expected) << c.name;
        // The tier is checked only for cases that expect a wallpaper.
        if (c.tier && found) {
            EXPECT_EQ(found->second, *c.tier) << c.name;
        }
        // The count is read per case because byAsset is the target of two cases.
        const qsizetype before = c.expected ? c.expected->versions().size() : 0;
        const auto saved = vm->saveToLibrary(std::nullopt);
        // saveToLibrary returns nothing when no wallpaper is found.
        EXPECT_EQ(saved.has_value(), c.expected != nullptr) << c.name;
        if (c.expected) {
            EXPECT_EQ(c.expected->versions().size(), before + 1) << c.name;
        }
    }
    // What reached the disk.
    const ProcessResult rows = runProcess("sqlite3", {home.supportFolder() + "/WallpaperData.sqlite",
                                                      "SELECT COUNT(*) FROM WallpaperVersion WHERE notes IS NULL"});
    EXPECT_EQ(rows.out.trimmed(), "4");
}

TEST_F(EditorTest, ApplyDecisions)
{
    const QUrl still = QUrl::fromLocalFile(image("still.png"));
    // Named under src() but never written, so this image is missing.
    const QUrl missing = QUrl::fromLocalFile(src("gone.png"));
    const QUrl clip = QUrl::fromLocalFile("/clip.mp4");
    // Takes the layer by value, edits a copy of its properties and sets them back, leaving the
    // caller's layer untouched.
    auto with = [](EditorLayer layer, auto edit) {
        LayerProperties p = layer.properties();
        edit(p);
        layer.setProperties(p);
        return layer;
    };
    auto hidden = [&](EditorLayer l) { return with(l, [](LayerProperties& p) { p.isVisible = false; }); };
    using K = VM::ApplyDecision::Kind;
    struct Case {
        const char* name;
        QList<EditorLayer> layers;
        bool perfectLoop;
        K kind;
        std::optional<QUrl> video;
    };
    // direct means one visible media layer is shown as it is. videoURL is that video, or none for
    // an image or for nothing visible, and web layers are ignored wherever they sit. Any of these
    // makes it composite: an effect (even one switched off), a multiply blend, a second visible
    // layer, or perfect loop. Visible rain over a video and an image gives baseLoop on the still
    // image. Rain over a missing image gives composite, and hidden rain is ignored.
    const Case cases[] = {
        {"one plain video", {media(EditorLayer::Kind::video, clip)}, false, K::direct, clip},
        {"one plain image", {media(EditorLayer::Kind::image, still)}, false, K::direct, std::nullopt},
        {"nothing visible", {hidden(media(EditorLayer::Kind::video, clip))}, false, K::direct, std::nullopt},
        {"nothing visible, perfect loop", {}, true, K::composite, std::nullopt},
        {"video with an effect switched off",
         {with(media(EditorLayer::Kind::video, clip),
               [](LayerProperties& p) { p.effects.append(LayerEffect{QUuid::createUuid(), LayerEffect::EffectType::colorInvert, false, {}}); })},
         false, K::composite, std::nullopt},
        {"video in multiply", {with(media(EditorLayer::Kind::video, clip), [](LayerProperties& p) { p.blendMode = BlendMode::multiply; })},
         false, K::composite, std::nullopt},
        {"two visible layers", {media(EditorLayer::Kind::video, clip), media(EditorLayer::Kind::image, still)}, false, K::composite,
         std::nullopt},
        {"video and web overlay", {media(EditorLayer::Kind::video, clip), web("x")}, false, K::direct, clip},
        {"web first, then video", {web("x"), media(EditorLayer::Kind::video, clip)}, false, K::direct, clip},
        {"rain over an image", {media(EditorLayer::Kind::video, clip), media(EditorLayer::Kind::image, still), particle(EffectKind::rain)},
         false, K::baseLoop, std::nullopt},
        {"rain over a missing image", {media(EditorLayer::Kind::image, missing), particle(EffectKind::rain)}, false, K::composite,
         std::nullopt},
        {"hidden rain", {media(EditorLayer::Kind::image, still), particle(EffectKind::rain, false)}, false, K::direct, std::nullopt},
    };
    for (const Case& c : cases) {
        WallpaperProject p = project("T", c.layers);
        p.perfectLoop.enabled = c.perfectLoop;
        const VM::ApplyDecision d = editor(p)->decideApply();
        EXPECT_EQ(d.kind, c.kind) << c.name;
        // videoURL is checked only for direct, and imageURL only for baseLoop.
        if (c.kind == K::direct) {
            EXPECT_EQ(d.videoURL, c.video) << c.name;
        }
        if (c.kind == K::baseLoop) {
            EXPECT_EQ(d.imageURL, still) << c.name;
        }
    }
}

TEST_F(EditorTest, ImportNamesPlacesAndSelectsLayers)
{
    const QString clip = video("Clip.MOV", 320, 180);
    const QString photo = image("photo.png");
    auto vm = editor(project("T", {}));
    // Files become layers in the order they are imported.
    vm->addImportedFiles({QUrl::fromLocalFile(clip), QUrl::fromLocalFile(photo)});
    const auto& layers = vm->project().layers;
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0].kind(), EditorLayer::Kind::video);
    // The layer is named after the file without its extension, whatever its case.
    EXPECT_EQ(layers[0].properties().name, "Clip");
    // A video is placed to fill the canvas from its own 320×180 size; an image stays at the
    // identity.
    EXPECT_EQ(layers[0].transform(), WallpaperProjects::fillCanvasTransform(QSize(320, 180), CanvasSpace::canvasSize()));
    EXPECT_EQ(layers[1].kind(), EditorLayer::Kind::image);
    EXPECT_EQ(layers[1].properties().name, "photo");
    EXPECT_EQ(layers[1].transform(), LayerTransform::identity());
    // zIndex follows the position in the import.
    EXPECT_EQ(layers[1].properties().zIndex, 1);
    // The last imported layer ends up selected.
    EXPECT_EQ(vm->selectedLayerId(), layers[1].id());
}

TEST_F(EditorTest, FillPlacementAndNaturalSizes)
{
    struct Fill {
        QSize video;
        QPointF position;
        double scale;
    };
    const QSize canvas(3840, 2160);
    // The scale is the larger of canvas/video width and height, and the video is centred.
    // 1920×1080 gives 2 at 0,0. 1080×1920 gives 3840/1080, about 3.556, so the height is about
    // 6826.7 and y is about (2160−6826.7)/2, or −2333.3. 1280×720 gives 3.
    const Fill fills[] = {{{1920, 1080}, {0, 0}, 2},
                          {{1080, 1920}, {0, (2160 - 1920 * (3840.0 / 1080)) / 2}, 3840.0 / 1080},
                          {{1280, 720}, {0, 0}, 3}};
    for (const Fill& f : fills) {
        const LayerTransform t = WallpaperProjects::fillCanvasTransform(f.video, canvas);
        EXPECT_DOUBLE_EQ(t.scale.width(), f.scale);
        EXPECT_DOUBLE_EQ(t.scale.height(), f.scale);
        EXPECT_NEAR(t.position.y(), f.position.y(), 1e-9);
        EXPECT_NEAR(t.position.x(), f.position.x(), 1e-9);
    }

    // A recording stored sideways counts as upright.
    const QString landscape = video("land.mp4", 192, 108);
    const QString sideways = src("sideways.mp4");
    // The stream is copied and tagged rotate=90, so its natural size swaps from 192×108 to
    // 108×192.
    ASSERT_EQ(runProcess("ffmpeg", {"-v", "error", "-y", "-i", landscape, "-c", "copy", "-metadata:s:v:0", "rotate=90", sideways})
                  .exitCode,
              0);
    const QString zero = src("empty.png");
    // An empty file with a .png name, which no reader can decode.
    writeFile(zero, "");
    struct Natural {
        EditorLayer layer;
        QSizeF size;
    };
    // An empty file, a missing file, a remote URL, a web layer and a particle layer all fall back
    // to 400×300.
    const Natural naturals[] = {
        {media(EditorLayer::Kind::video, QUrl::fromLocalFile(landscape)), {192, 108}},
        {media(EditorLayer::Kind::video, QUrl::fromLocalFile(sideways)), {108, 192}},
        {media(EditorLayer::Kind::image, QUrl::fromLocalFile(image("i.png", Qt::blue, 30, 20))), {30, 20}},
        {media(EditorLayer::Kind::image, QUrl::fromLocalFile(zero)), {400, 300}},
        {media(EditorLayer::Kind::video, QUrl::fromLocalFile(src("missing.mp4"))), {400, 300}},
        {media(EditorLayer::Kind::image, QUrl("https://example.invalid/a.png")), {400, 300}},
        {web("x"), {400, 300}},
        {particle(EffectKind::snow), {400, 300}},
    };
    // With the cache cleared, the first lookup measures each layer and the second must return the
    // same size from the cache.
    CanvasSpace::clearNaturalSizeCache();
    for (const Natural& n : naturals) {
        EXPECT_EQ(CanvasSpace::naturalSize(n.layer), n.size) << n.layer.properties().name.toStdString();
        EXPECT_EQ(CanvasSpace::cachedNaturalSize(n.layer), n.size);
    }
    // The rotated 108×192 size is measured against 1920×1080, giving max(1920/108, 1080/192),
    // about 17.78.
    EXPECT_EQ(WallpaperProjects::calculateFillCanvasTransform(QUrl::fromLocalFile(sideways)).scale.width(),
              std::max(1920.0 / 108, 1080.0 / 192));
    // Still pictures, named as such or not, open at the identity; a video of the same size fills.
    const QString still = image("still.png", Qt::green, 640, 480);
    const QString stillNamedAsVideo = src("picture.mp4");
    ASSERT_TRUE(QFile::copy(still, stillNamedAsVideo));
    const QString gif = src("anim.gif");
    ASSERT_TRUE(MediaFixtures::makeAnimatedGif(gif, 4, 10, 640, 480));
    // Content, not the name, decides: a PNG named .mp4 and an animated GIF both count as still
    // pictures.
    for (const QString& picture : {still, stillNamedAsVideo, gif}) {
        const LayerTransform t = WallpaperProjects::calculateFillCanvasTransform(QUrl::fromLocalFile(picture));
        EXPECT_EQ(t.scale, QSizeF(1, 1)) << picture.toStdString();
        EXPECT_EQ(t.position, QPointF(0, 0)) << picture.toStdString();
    }
    const LayerTransform filled = WallpaperProjects::calculateFillCanvasTransform(QUrl::fromLocalFile(video("v640.mp4", 640, 480)));
    // 640×480 against 1920×1080 gives max(3, 2.25) = 3. The height becomes 1440, so y =
    // (1080−1440)/2 = −180.
    EXPECT_DOUBLE_EQ(filled.scale.width(), 3);
    EXPECT_DOUBLE_EQ(filled.position.y(), (1080 - 480 * 3) / 2.0);
}

TEST_F(EditorTest, ThumbnailDrawsRainStreaksOverTheLayers)
{
    auto plain = editor(project("T", {media(EditorLayer::Kind::image, QUrl::fromLocalFile(image("dark.png", Qt::black)))}));
    auto rainy = editor(project("T", {media(EditorLayer::Kind::image, QUrl::fromLocalFile(image("dark2.png", Qt::black))),
                                      particle(EffectKind::rain)}));
    const QImage a = QImage::fromData(*plain->generateVersionThumbnail(), "JPEG");
    const QImage b = QImage::fromData(*rainy->generateVersionThumbnail(), "JPEG");
    ASSERT_EQ(a.size(), QSize(640, 360));
    ASSERT_EQ(b.size(), QSize(640, 360));
    // Counts pixels brighter than gray 60 on every second row and column. The black image must
    // give 0, so JPEG noise has to stay below that level.
    auto bright = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                n += qGray(img.pixel(x, y)) > 60;
        return n;
    };
    EXPECT_EQ(bright(a), 0);
    EXPECT_GT(bright(b), 100);

    // Intensities outside the inspector's range still draw something sane.
    WallpaperProject wild = project("T", {particle(EffectKind::snow)});
    wild.layers[0].as<EditorLayer::Particle>()->config.intensity = qInf();
    wild.layers[0].as<EditorLayer::Particle>()->config.sizeScale = qQNaN();
    EXPECT_TRUE(editor(wild)->weatherEffectsThumbnailOverlay(QSize(64, 36)).has_value());
    wild.layers[0].as<EditorLayer::Particle>()->config.intensity = -5;
    EXPECT_TRUE(editor(wild)->weatherEffectsThumbnailOverlay(QSize(64, 36)).has_value());
}

TEST_F(EditorTest, RenderedVideosAreCopiedUnderNewNamesAndTemporariesRemoved)
{
    const QString temp = QDir::tempPath() + "/preview_" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".mp4";
    writeFile(temp, "video bytes");
    const QUrl copy = VM::copyToPersistentLocation(QUrl::fromLocalFile(temp));
    const QString name = QFileInfo(copy.toLocalFile()).fileName();
    // The new name is an upper-case hyphenated UUID plus .mp4, placed in RenderedComposites. The
    // temporary is deleted, and exactly one file remains there.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.mp4$").match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(QFileInfo(copy.toLocalFile()).absolutePath(), home.supportFolder() + "/RenderedComposites");
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_EQ(QDir(home.supportFolder() + "/RenderedComposites").entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A folder that cannot be made (a file stands in its place): the source is kept and returned.
    QDir(home.supportFolder() + "/RenderedComposites").removeRecursively();
    // A file standing at the folder's path makes creating the folder fail.
    writeFile(home.supportFolder() + "/RenderedComposites", "not a folder");
    const QString kept = QDir::tempPath() + "/loop_" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".mp4";
    writeFile(kept, "loop bytes");
    // On failure, the source URL is returned unchanged and its file is kept; the test deletes it
    // afterwards.
    EXPECT_EQ(VM::copyToPersistentLocation(QUrl::fromLocalFile(kept)), QUrl::fromLocalFile(kept));
    EXPECT_TRUE(QFile::exists(kept));
    QFile::remove(kept);
}

// A version the store refuses to save leaves the wallpaper as it was: no version, current version
// or project that a later save would write without the user knowing.
TEST_F(EditorTest, AVersionTheStoreRefusesLeavesTheWallpaperAsItWas)
{
    const Wallpaper* saved = addWallpaper(QStringLiteral("Sunset"), QUrl::fromLocalFile(image("sunset.png")));
    // A second container on the same schema and store with saving turned off. It still reads the
    // row the fixture's context saved.
    ModelConfiguration config = WallpaperData::configuration();
    config.allowsSave = false;
    auto readOnly = ModelContainer::create(WallpaperData::schema(), {config});
    ASSERT_TRUE(readOnly.ok());
    ModelContext& refusing = readOnly.value()->mainContext();
    auto rows = refusing.fetch<Wallpaper>();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1);
    Wallpaper* w = rows->first();
    ASSERT_EQ(w->id(), saved->id());

    auto vm = WallpaperEditorViewModel::create(w->id(), project(QStringLiteral("Sunset"), {media(EditorLayer::Kind::image, w->imageURL())}),
                                               &refusing);
    vm->addHTMLElement(VM::defaultHTMLSnippet());
    // A rendered video is passed, so the refused save would also have set generatedVideoURL.
    const auto result = vm->saveToLibrary(QUrl::fromLocalFile(folder + QStringLiteral("/render.mp4")));
    // A result with stored false means the wallpaper was found but the store refused the save.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->stored);
    // Every change made for the refused version is undone on the wallpaper.
    EXPECT_TRUE(w->versions().isEmpty());
    EXPECT_FALSE(w->currentVersionId().has_value());
    EXPECT_FALSE(w->projectData().has_value());
    EXPECT_FALSE(w->generatedVideoURL().has_value());
}
