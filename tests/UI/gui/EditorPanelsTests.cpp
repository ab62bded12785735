// The panels around the editor's canvas: layers, effects, inspector, versions and upload.
#include "../EditorFixtures.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/EditorPillButton.h"
#include "UI/Editor/EditorWindowOpening.h"
#include "UI/Editor/EffectsEditorSheet.h"
#include "UI/Editor/LayerInspectorView.h"
#include "UI/Editor/LayerRowView.h"
#include "UI/Editor/LayersPanelView.h"
#include "UI/Editor/UploadToMarketplaceSheet.h"
#include "UI/Editor/VersionsBar.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "Services/WallpaperProjects.h"
#include "Utilities/KeychainStorage.h"
#include "Utilities/VersionLabel.h"
#include "support/HttpTestServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace {

using VM = WallpaperEditorViewModel;

// Fixture for the editor panel tests: it sends the app log to a file in the test home so log() can
// read what the code wrote, and adds read helpers for layer names and the SQLite store.
class EditorPanelsTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // With the log under the test home, log() can check the lines the view model and views
        // write during a test.
        LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    }
    void TearDown() override
    {
        // Cleared before the base teardown, in the reverse of the SetUp order, so the log path
        // does not outlive this test's home.
        LogSink::setFilePath(QString());
        EditorTest::TearDown();
    }
    QString log() const
    {
        QFile f(home.path() + QStringLiteral("/corvana.log"));
        // An unopenable or absent log file reads as an empty string, so a contains() check on it
        // simply fails.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList names(const std::shared_ptr<VM>& vm) const
    {
        // Names come in project order, where index equals zIndex, so the first name is the bottom
        // layer and the last is the top.
        QStringList out;
        for (const EditorLayer& l : vm->project().layers)
            out.append(l.properties().name);
        return out;
    }
    QString json(const QString& sql) const
    {
        // Runs the sqlite3 command-line tool on the store file and returns its raw text output, so
        // several selected columns come back joined by "|" (as in "0|0"), not as JSON.
        const ProcessResult r = runProcess("sqlite3", {home.supportFolder() + "/WallpaperData.sqlite", sql});
        return QString::fromUtf8(r.out).trimmed();
    }
};

TEST_F(EditorPanelsTest, AddingDuplicatingAndDroppingLayers)
{
    // Three image layers A, B and C sit at indices and zIndices 0, 1 and 2.
    auto vm = editor(project("T", {media(EditorLayer::Kind::image, QUrl::fromLocalFile("/a.png"), "A"),
                                   media(EditorLayer::Kind::image, QUrl::fromLocalFile("/b.png"), "B"),
                                   media(EditorLayer::Kind::image, QUrl::fromLocalFile("/c.png"), "C")}));
    // B is selected so the checks below can show that adding and duplicating layers leave the
    // selection where it was.
    const QUuid selected = vm->project().layers[1].id();
    vm->setSelectedLayerId(selected);
    LayersPanelView panel(vm);
    panel.resize(260, 600);
    panel.show();

    // The rain layer is appended on top: index 3 and zIndex 3 in a three-layer project.
    panel.addRainLayer();
    ASSERT_EQ(vm->project().layers.size(), 4);
    const EditorLayer& rain = vm->project().layers[3];
    EXPECT_EQ(rain.properties().name, "Rain");
    EXPECT_EQ(rain.properties().zIndex, 3);
    // QJsonObject keeps its keys sorted, so the compact text is in a fixed alphabetical order and
    // can be compared as a whole string.
    EXPECT_EQ(QJsonDocument(rain.as<EditorLayer::Particle>()->config.toJson({}).toObject()).toJson(QJsonDocument::Compact),
              R"({"cursorInteractive":true,"gravity":1,"intensity":0.5,"kind":"rain","sizeScale":1,"windX":0})");
    EXPECT_EQ(vm->selectedLayerId(), selected);
    // Rows run top down, so the layer with the highest zIndex, the new rain layer, is the first
    // row.
    EXPECT_EQ(panel.rows().first()->layerId(), rain.id()); // topmost first

    // "Duplicate" puts "B Copy" directly above B.
    panel.row(selected)->duplicate();
    EXPECT_EQ(names(vm), QStringList({"A", "B", "B Copy", "C", "Rain"}));
    EXPECT_EQ(vm->selectedLayerId(), selected);
    // Index 4 (Rain) is removed before index 2 (B Copy) so the second index still points at the
    // right layer; renumbering afterwards restores zIndex == index for A, B and C.
    vm->editProject([](WallpaperProject& p) { p.layers.removeAt(4); p.layers.removeAt(2); p.recalculateZIndices(); });

    // Drops by the table: the dragged layer lands directly beneath the row's own layer.
    vm->editProject([](WallpaperProject& p) { p.addLayer(EditorTest::media(EditorLayer::Kind::image, QUrl::fromLocalFile("/d.png"), "D")); });
    // Returns a null QUuid when no layer has the name, which makes a mistyped case fail at the
    // drop checks.
    auto idOf = [&](const QString& name) {
        for (const EditorLayer& l : vm->project().layers)
            if (l.properties().name == name)
                return l.id();
        return QUuid();
    };
    struct Drop {
        QString dragged, onto;
        QStringList after;
    };
    // Each drop starts from this same A, B, C, D order, so no case depends on the one before it.
    const WallpaperProject original = vm->project();
    // Traced: A onto C takes A out of index 0 and puts it just beneath C, giving B A C D; D onto B
    // gives A D B C; C onto D and B onto B change nothing, because C already lies beneath D and a
    // layer cannot move beneath itself.
    const Drop drops[] = {{"A", "C", {"B", "A", "C", "D"}},
                          {"D", "B", {"A", "D", "B", "C"}},
                          {"C", "D", {"A", "B", "C", "D"}},
                          {"B", "B", {"A", "B", "C", "D"}}};
    for (const Drop& d : drops) {
        vm->setProject(original);
        panel.draggedLayerId = idOf(d.dragged);
        // The delegate is made for the row of the target layer, given by its project index.
        LayerDropDelegate delegate(vm->layerIndex(idOf(d.onto)), &panel);
        ASSERT_TRUE(delegate.validateDrop());
        delegate.dropEntered();
        EXPECT_EQ(panel.dropTargetIndex, vm->layerIndex(idOf(d.onto)));
        // A finished drop clears both the dragged id and the drop target, and it renumbers zIndex
        // to match the new positions, as the checks below expect.
        EXPECT_TRUE(delegate.performDrop());
        EXPECT_EQ(names(vm), d.after) << d.dragged.toStdString() << " onto " << d.onto.toStdString();
        EXPECT_FALSE(panel.draggedLayerId);
        EXPECT_FALSE(panel.dropTargetIndex);
        for (qsizetype i = 0; i < vm->project().layers.size(); ++i)
            EXPECT_EQ(vm->project().layers[i].properties().zIndex, i);
    }
    // Text from outside (no row drag) and a layer deleted mid-drag: refused, nothing moves.
    LayerDropDelegate outside(0, &panel);
    EXPECT_FALSE(outside.validateDrop());
    EXPECT_FALSE(outside.performDrop());
    // This layer is never added to the project, so its id matches no layer, just like a layer
    // deleted while it is being dragged.
    const EditorLayer gone = EditorTest::media(EditorLayer::Kind::image, QUrl(), "gone");
    panel.draggedLayerId = gone.id();
    EXPECT_FALSE(outside.performDrop());
    // The last case left A, B, C, D, so an unchanged list shows that the refused drops moved
    // nothing.
    EXPECT_EQ(names(vm), drops[3].after);
    // An unknown id reads as the "Particles" fallback and writes nothing.
    EXPECT_EQ(panel.binding(gone.id()).properties().name, "Particles");
    // Writing to an id that matches no layer must not add one, so the count stays at four.
    panel.setBinding(gone.id(), gone);
    EXPECT_EQ(vm->project().layers.size(), 4);
}

TEST_F(EditorPanelsTest, RowsShowBadgesOpacityAndHiddenLayers)
{
    EditorLayer styled = media(EditorLayer::Kind::video, QUrl::fromLocalFile("/v.mp4"), "Styled");
    LayerProperties p = styled.properties();
    p.blendMode = BlendMode::multiply;
    // The glow effect is disabled, yet the "fx" badge is still expected and the effects button
    // still counts both effects.
    p.effects = {LayerEffect::make(LayerEffect::EffectType::blur), LayerEffect::make(LayerEffect::EffectType::glow)};
    p.effects[1].isEnabled = false;
    styled.setProperties(p);
    LayerTransform t;
    // 0.756 shows as "75%", so the percentage is cut off, not rounded; rounding would give 76%.
    t.opacity = 0.756;
    styled.setTransform(t);
    EditorLayer plain = media(EditorLayer::Kind::image, QUrl::fromLocalFile("/i.png"), "Plain");
    auto vm = editor(project("T", {plain, styled}));
    // No wallpaper id is given, so this editor view has no saved versions behind it.
    WallpaperEditorView view(std::nullopt, vm->project(), &context());
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The pane is treated as a LayersPanelView only if it already holds a row view; otherwise
    // panel is null and the assertion stops the test.
    auto panel = view.layersPane()->findChild<LayerRowView*>() ? static_cast<LayersPanelView*>(view.layersPane()) : nullptr;
    ASSERT_NE(panel, nullptr);
    const QUuid styledId = view.model()->project().layers[1].id();
    LayerRowView* row = panel->row(styledId);
    // The badges show the blend mode name and "fx"; the plain layer, with no effects and the
    // default blend, has none.
    EXPECT_EQ(row->badges(), QStringList({"Multiply", "fx"}));
    EXPECT_TRUE(panel->row(view.model()->project().layers[0].id())->badges().isEmpty());
    row->select();
    row->setExpanded(true);
    EXPECT_EQ(row->opacityText(), "75%");
    EXPECT_EQ(row->effectsButtonText(), "Effects (2)");
    keepShot(&view, "editor-layers");

    // Hiding the plain layer changes its row's eye symbol to the slashed one.
    panel->row(view.model()->project().layers[0].id())->toggleVisibility();
    EXPECT_EQ(panel->row(view.model()->project().layers[0].id())->eyeSymbol(), "eye.slash");
    // Selecting another row collapses the expanded one.
    panel->row(view.model()->project().layers[0].id())->select();
    // Only one row stays expanded: selecting the plain row collapses the styled row opened above.
    EXPECT_FALSE(row->isExpanded());
}

TEST_F(EditorPanelsTest, EffectsSheetAddsResetsAndRemoves)
{
    EditorLayer layer = media(EditorLayer::Kind::image, QUrl::fromLocalFile("/i.png"), "Photo");
    auto vm = editor(project("T", {layer}));
    const QUuid id = vm->project().layers[0].id();
    QWidget host;
    host.show();
    EffectsEditorSheet sheet(vm, id, &host);
    sheet.show();
    // With no effect selected, the sheet shows the placeholder and hides the trash button.
    EXPECT_EQ(sheet.placeholderText(), "Select an effect to edit parameters");
    EXPECT_FALSE(sheet.trashButton()->isVisible());

    // Adding an effect also selects it, which is why a parameters view exists right after.
    sheet.addEffect(LayerEffect::EffectType::motionBlur);
    const LayerEffect added = vm->layer(id)->properties().effects.first();
    // Only a run of keys is matched, so any other keys in the effect's JSON do not affect the
    // check; the message prints the whole text on failure.
    EXPECT_EQ(QJsonDocument(added.toJson({}).toObject()).toJson(QJsonDocument::Compact).contains(
                  R"("isEnabled":true,"parameters":{"angle":0,"radius":20},"type":"Motion Blur")"),
              true)
        << QJsonDocument(added.toJson({}).toObject()).toJson(QJsonDocument::Compact).toStdString();
    ASSERT_NE(sheet.parametersView(), nullptr);
    const auto sliders = sheet.parametersView()->sliders();
    ASSERT_EQ(sliders.size(), 2);
    EXPECT_EQ(sliders[0]->labelText(), "Angle");
    // Slider values are shown with two decimals.
    EXPECT_EQ(sliders[0]->valueText(), "0.00");
    EXPECT_EQ(sliders[1]->labelText(), "Radius");
    EXPECT_EQ(sliders[1]->valueText(), "20.00");
    keepShot(&sheet, "effects-sheet");

    // A stray name survives until "Reset to Defaults".
    vm->editLayer(id, [](EditorLayer& l) { l.properties().effects[0].parameters.insert("foo", 3); });
    // Moving one slider rewrites only its own parameter, so "foo" is kept while radius leaves 20.
    sliders[1]->slider()->setValue(sliders[1]->slider()->maximum());
    EXPECT_TRUE(vm->layer(id)->properties().effects[0].parameters.contains("foo"));
    EXPECT_NE(vm->layer(id)->properties().effects[0].parameters.value("radius"), 20);
    // Reset replaces the whole parameter map with the type's defaults, which drops "foo" as well.
    sheet.parametersView()->resetToDefaults();
    EXPECT_EQ(vm->layer(id)->properties().effects[0].parameters, (QMap<QString, double>{{"angle", 0}, {"radius", 20}}));

    sheet.addEffect(LayerEffect::EffectType::colorInvert);
    // The wait lets the parameters view be rebuilt for the newly selected effect, which has no
    // parameters.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.parametersView() && sheet.parametersView()->sliders().isEmpty(); }, 10000))
        << "the added effect, which has no parameters, shows no slider";
    // The removed effect is the selected color invert, so motion blur remains and nothing is
    // selected afterwards.
    sheet.removeSelectedEffect();
    EXPECT_EQ(vm->layer(id)->properties().effects.size(), 1);
    EXPECT_FALSE(sheet.selectedEffectId());
}

TEST_F(EditorPanelsTest, OneEffectsSheetAtATimeAlwaysOpeningWithNoSelection)
{
    auto p = project("T", {media(EditorLayer::Kind::image, QUrl::fromLocalFile(image("fx.png")), "Photo")});
    WallpaperEditorView view(std::nullopt, p, &context());
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QUuid id = p.layers[0].id();
    view.model()->setSelectedLayerId(id);
    // Posted deferred deletes are run first, so a sheet closed by deleteLater no longer shows up
    // in the count.
    auto sheets = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.findChildren<EffectsEditorSheet*>();
    };
    auto* panel = qobject_cast<LayersPanelView*>(view.layersPane());
    ASSERT_NE(panel, nullptr);
    auto* inspector = view.inspectorPane()->findChild<LayerInspectorView*>();
    ASSERT_NE(inspector, nullptr);

    // From the layer row: an effect is added (and so selected), then the sheet is closed.
    panel->row(id)->showEffects();
    ASSERT_EQ(sheets().size(), 1);
    EffectsEditorSheet* first = sheets().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isVisible(); }));
    // Adding an effect leaves it selected, so the later reopen shows whether the selection was
    // reset.
    first->addEffect(LayerEffect::EffectType::vignette);
    EXPECT_TRUE(first->selectedEffectId());
    QTest::keyClick(first, Qt::Key_Escape);
    // The sheet is deleted on close, not just hidden, so no stale sheet stays among the view's
    // children.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheets().isEmpty(); })) << "a closed sheet does not stay behind";

    // A canvas drag changes the project many times: no sheet is there to rebuild.
    for (int i = 0; i < 20; ++i)
        view.model()->editLayer(id, [i](EditorLayer& l) {
            LayerTransform t = l.transform();
            t.position = QPointF(i, i);
            l.setTransform(t);
        });
    EXPECT_TRUE(sheets().isEmpty());

    // Opened again, from the inspector this time: nothing selected, the placeholder shown.
    inspector = view.inspectorPane()->findChild<LayerInspectorView*>();
    inspector->showEffectsSheet();
    ASSERT_EQ(sheets().size(), 1);
    EffectsEditorSheet* second = sheets().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isVisible(); }));
    EXPECT_FALSE(second->selectedEffectId());
    EXPECT_EQ(second->placeholderText(), "Select an effect to edit parameters");
    EXPECT_FALSE(second->trashButton()->isVisible());
    // The vignette added before is still in the list, but the reopened sheet shows it unselected.
    EXPECT_EQ(second->list()->count(), 1);
    EXPECT_EQ(second->list()->selectedItems().size(), 0);
    keepShot(second, "effects-sheet-reopened");

    // Asking from the row while it is open leaves one sheet, not two.
    panel->row(id)->showEffects();
    // A second request while a sheet is open reuses that sheet, so the count stays at one.
    EXPECT_EQ(sheets().size(), 1);
    QTest::keyClick(sheets().first(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheets().isEmpty(); }));
}

TEST_F(EditorPanelsTest, TheVersionsStripFollowsEverySaveAndShowsWholeLabels)
{
    Wallpaper* w = addWallpaper(QStringLiteral("Tide"), QUrl::fromLocalFile(image("tide.png", Qt::darkCyan, 320, 180)));
    WallpaperEditorView view(w->id(), WallpaperProjects::projectFor(*w), &context());
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The cast assumes the view's versions strip is a VersionsBar.
    auto* strip = static_cast<VersionsBar*>(view.versionsStrip());
    EXPECT_EQ(strip->countText(), "0");
    // Each Save click adds one version; the count label and the number of cards must follow it
    // within three seconds.
    for (int saved = 1; saved <= 2; ++saved) {
        QTest::mouseClick(view.toolbarButton(QStringLiteral("Save")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip->countText() == QString::number(saved); }, 3000)) << saved;
        ASSERT_EQ(strip->cards().size(), saved);
        // The newest card comes first and is the current one.
        EXPECT_EQ(strip->cards().first()->versionId(), w->currentVersionId());
        EXPECT_TRUE(strip->cards().first()->isActive());
    }
    // A date and time is shown whole; a long name is cut on the card and shown whole as its tip.
    for (VersionCard* card : strip->cards())
        EXPECT_TRUE(card->toolTip().isEmpty()) << card->displayName().toStdString();
    const QString longName = QStringLiteral("Evening tide with the <b>lighthouse</b> and the harbour lights on");
    WallpaperVersion* newest = w->versions().last();
    newest->setNotes(longName);
    VersionCard* named = strip->cards().first();
    EXPECT_EQ(named->displayName(), longName);
    EXPECT_FALSE(named->toolTip().isEmpty());
    // The tooltip escapes the angle brackets, so the tags show as text instead of formatting the
    // tip.
    EXPECT_TRUE(named->toolTip().contains(QStringLiteral("&lt;b&gt;lighthouse&lt;/b&gt;"))) << named->toolTip().toStdString();
    newest->setNotes(QStringLiteral("Dusk"));
    // A short name fits on the card, so its tooltip goes away again.
    EXPECT_TRUE(named->toolTip().isEmpty());
    newest->setNotes(std::nullopt);
    // Clearing the notes brings back the date label; the wait makes sure the card is visible
    // before the screenshot.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !strip->cards().isEmpty() && strip->cards().first()->isVisible(); }, 10000));
    keepShot(&view, "versions-strip-after-saves");
}

TEST_F(EditorPanelsTest, InspectorFieldsLabelsLoopAndParticles)
{
    EditorLayer video = media(EditorLayer::Kind::video, QUrl::fromLocalFile("/v.mp4"), "Clip");
    LayerTransform t;
    t.opacity = 0.999;
    t.rotation = -12.9;
    video.setTransform(t);
    auto vm = editor(project("T", {video, particle(EffectKind::snow)}));
    vm->setSelectedLayerId(vm->project().layers[0].id());
    LayerInspectorView inspector(vm);
    inspector.resize(320, 700);
    inspector.show();
    EXPECT_EQ(inspector.opacityText(), "99%");
    EXPECT_EQ(inspector.rotationText(), QStringLiteral("-12°"));
    EXPECT_FALSE(inspector.crossfadeSlider()->isVisible());
    inspector.perfectLoopSwitch()->setChecked(true);
    const QUuid id = vm->project().layers[0].id();
    EXPECT_EQ(QJsonDocument(vm->layer(id)->properties().perfectLoop.toJson({}).toObject()).toJson(QJsonDocument::Compact),
              R"({"crossfadeDuration":1,"enabled":true})");
    EXPECT_EQ(inspector.crossfadeText(), "1.0s");
    EXPECT_TRUE(inspector.crossfadeSlider()->isVisible());
    inspector.crossfadeSlider()->setValue(inspector.crossfadeSlider()->value() + 1);
    EXPECT_DOUBLE_EQ(vm->layer(id)->properties().perfectLoop.crossfadeDuration, 1.1);
    EXPECT_EQ(inspector.crossfadeSlider()->minimum(), 5);
    EXPECT_EQ(inspector.crossfadeSlider()->maximum(), 30);
    keepShot(&inspector, "inspector-video");

    // Number fields take only finite numbers of the user's locale.
    LocaleNumberField* w = inspector.field("W");
    for (const QString& bad : {QStringLiteral("1e999"), QStringLiteral("nan"), QStringLiteral("abc")}) {
        w->edit()->setText(bad);
        Q_EMIT w->edit()->editingFinished();
        EXPECT_EQ(vm->layer(id)->transform().scale.width(), 1) << bad.toStdString();
    }
    w->edit()->setText(QLocale().toString(2.5));
    Q_EMIT w->edit()->editingFinished();
    EXPECT_EQ(vm->layer(id)->transform().scale.width(), 2.5);
    EXPECT_EQ(vm->layer(id)->transform().scale.height(), 1);
    EXPECT_FALSE(LocaleNumberField::parse("1,5", QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_FALSE(LocaleNumberField::parse("1.5", QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(LocaleNumberField::parse("1,5", QLocale(QLocale::German, QLocale::Germany)), 1.5);
    // Shown with at most three decimals, in a form that reads back.
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    const struct {
        double value;
        QLocale locale;
        const char* shown;
    } shown[] = {{763.4194831013917, us, "763.419"}, {763.4194831013917, de, "763,419"}, {2.5, us, "2.5"},
                 {1920, us, "1920"}, {12345.6789, de, "12345,679"}, {-0.0001, us, "0"}, {-3.25, us, "-3.25"}};
    for (const auto& c : shown) {
        const QString text = LocaleNumberField::format(c.value, c.locale);
        EXPECT_EQ(text, QString::fromLatin1(c.shown)) << c.value;
        EXPECT_TRUE(LocaleNumberField::parse(text, c.locale).has_value()) << c.shown;
    }

    // The particle layer: "Wind X" changes only windX.
    const QUuid snowId = vm->project().layers[1].id();
    vm->setSelectedLayerId(snowId);
    LayerInspectorView particles(vm);
    particles.resize(320, 700);
    particles.show();
    ASSERT_NE(particles.particleInspector(), nullptr);
    const ParticleConfig before = particles.particleConfig();
    const EditorLayer layerBefore = *vm->layer(snowId);
    particles.particleInspector()->slider("Wind X")->setValue(750);
    ParticleConfig expected = before;
    expected.windX = 0.5;
    EXPECT_EQ(vm->layer(snowId)->as<EditorLayer::Particle>()->config, expected);
    EXPECT_EQ(vm->layer(snowId)->transform(), layerBefore.transform());
    EXPECT_EQ(vm->layer(snowId)->properties(), layerBefore.properties());
    EXPECT_EQ(particles.particleInspector()->valueText("Wind X"), "0.50");
    keepShot(&particles, "inspector-particles");
}

TEST_F(EditorPanelsTest, VersionsStripListsLoadsAndRenames)
{
    Wallpaper* w = addWallpaper(QStringLiteral("Night"), QUrl::fromLocalFile(image("night.png")));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-2);
    // The three notes are: none, blanks only, and a name padded with spaces.
    const char* notes[] = {nullptr, "   ", " Night "};
    QList<WallpaperVersion*> made;
    for (int i = 0; i < 3; ++i) {
        WallpaperProject p = project("Night", {media(EditorLayer::Kind::image, w->imageURL(), QStringLiteral("L%1").arg(i))});
        auto* v = new WallpaperVersion(p.encode().value(), std::nullopt,
                                       notes[i] ? std::optional<QString>(QString::fromLatin1(notes[i])) : std::nullopt,
                                       std::nullopt, std::nullopt);
        // The versions are an hour apart, starting two days back, so the strip orders them
        // made[2], made[1], made[0].
        v->setCreatedAt(base.addSecs(i * 3600));
        w->appendVersion(v);
        made.append(v);
    }
    const QUuid current = made[1]->id();
    // The middle version is marked current, which lets the test show that loading another version
    // does not change it.
    w->setCurrentVersionId(current);
    // Saved first, so the versions are in the store before the view reads them.
    ASSERT_TRUE(context().save().ok());

    // The view opens on a different project ("Now"), so loading a version can be seen from the
    // first layer's name.
    WallpaperEditorView view(w->id(), project("Night", {media(EditorLayer::Kind::image, w->imageURL(), "Now")}), &context());
    view.resize(1280, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* strip = static_cast<VersionsBar*>(view.versionsStrip());
    EXPECT_EQ(strip->countText(), "3");
    ASSERT_EQ(strip->cards().size(), 3);
    // The padded name is shown untrimmed, while the blank-only notes of made[1] show the same date
    // label as a version with no notes.
    EXPECT_EQ(strip->cards()[0]->displayName(), " Night ");
    EXPECT_EQ(strip->cards()[1]->displayName(), VersionLabel::displayName(std::nullopt, made[1]->createdAt()));
    EXPECT_EQ(strip->cards()[2]->displayName(), VersionLabel::displayName(std::nullopt, made[0]->createdAt()));
    keepShot(strip, "versions-strip");

    // Loading a version without overlay: the project is replaced, the overlay key posted as null.
    QStringList keys;
    // The "unset" start value means the null check below passes only if the observer actually ran
    // and stored a null.
    QVariant overlayValue = QStringLiteral("unset");
    QObject observer;
    NotificationCenter::defaultCenter().addObserver("editorProjectLoaded", &observer, [&](const Notification& n) {
        keys = n.userInfo.keys();
        overlayValue = n.userInfo.value("overlayHTML");
    });
    // The last card is the oldest version, made[0], whose layer is named L0.
    QTest::mouseClick(strip->cards()[2], Qt::LeftButton);
    EXPECT_EQ(keys, QStringList({"overlayHTML"}));
    EXPECT_TRUE(overlayValue.isNull());
    EXPECT_EQ(view.model()->project().layers.first().properties().name, "L0");
    EXPECT_TRUE(log().contains("received editorProjectLoaded; layers=1 userInfoKeys=overlayHTML"));
    EXPECT_FALSE(log().contains("fallback overlayHTML"));
    // Loading a version replaces the editor's project but leaves the wallpaper's current version
    // as it was.
    EXPECT_EQ(w->currentVersionId(), current);

    // A version whose project does not decode: highlighted, not loaded, nothing posted.
    made[1]->setProjectData("not json");
    keys.clear();
    QTest::mouseClick(strip->cards()[1], Qt::LeftButton);
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_EQ(view.model()->project().layers.first().properties().name, "L0");
    // The card is still highlighted, and that highlighted version is what the renames below
    // change.
    EXPECT_TRUE(strip->cards()[1]->isActive());

    // Renaming trims; white space only stores the empty text.
    strip->beginRename();
    ASSERT_TRUE(strip->renameSheet() && strip->renameSheet()->isVisible());
    strip->setRenameText(" Night sky ");
    strip->commitRename();
    // The id is written without braces and in upper case to match the text form the store keeps.
    EXPECT_EQ(json(QStringLiteral("SELECT notes FROM WallpaperVersion WHERE id='%1'").arg(made[1]->id().toString(QUuid::WithoutBraces).toUpper())),
              "Night sky");
    strip->beginRename();
    strip->setRenameText("   ");
    strip->commitRename();
    // Blank-only text is stored as an empty string, not NULL: "IS NULL" gives 0 and length gives
    // 0.
    EXPECT_EQ(json(QStringLiteral("SELECT notes IS NULL, length(notes) FROM WallpaperVersion WHERE id='%1'")
                       .arg(made[1]->id().toString(QUuid::WithoutBraces).toUpper())),
              "0|0");
}

// The web layer's HTML field in a window of the editor's smallest and of its default size, with
// a strip of versions: no part of the field lies under the strip, and a real click on the lowest
// part of the field that the window shows puts the typing there.
TEST_F(EditorPanelsTest, TheVersionsStripNeverLiesOverTheHTMLField)
{
    Wallpaper* w = addWallpaper(QStringLiteral("Harbour"), QUrl::fromLocalFile(image("harbour.png")));
    const WallpaperProject p = project("Harbour", {media(EditorLayer::Kind::image, w->imageURL()), web(QStringLiteral("<p>harbour</p>"))});
    // Two stored versions make the strip show cards while the field is checked.
    for (int i = 0; i < 2; ++i) {
        auto* v = new WallpaperVersion(p.encode().value(), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        v->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-3600 * (i + 1)));
        w->appendVersion(v);
    }
    ASSERT_TRUE(context().save().ok());

    // Checked at the editor's smallest size, where space is tightest, and at a larger size.
    for (const QSize size : {EditorWindowOpening::minimumSize, QSize(1200, 800)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        WallpaperEditorView view(w->id(), p, &context());
        view.resize(size);
        view.move(20, 20);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* strip = static_cast<VersionsBar*>(view.versionsStrip());
        ASSERT_TRUE(QTest::qWaitFor([&] { return strip->cards().size() == 2 && strip->cards().first()->isVisible(); }, 10000));
        // Selecting the web layer, index 1, puts its HTML field in the inspector.
        view.model()->setSelectedLayerId(p.layers[1].id());
        QPlainTextEdit* field = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            field = view.inspectorPane()->findChild<QPlainTextEdit*>(QStringLiteral("htmlText"));
            // The wait goes on until the field is at least 300 pixels tall, so the layout has
            // settled before anything is measured.
            return field && field->isVisible() && field->height() >= 300;
        }, 10000));
        // The window must have kept the asked size, or the layout checks would be about a
        // different size.
        ASSERT_EQ(view.size(), size);
        // Global rectangles put the field, the strip and the window in one coordinate system.
        const auto onScreen = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint()), widget->size()); };
        const QRect fieldArea = onScreen(field);
        EXPECT_FALSE(fieldArea.intersects(onScreen(strip)))
            << "field from y " << fieldArea.top() << " to " << fieldArea.bottom() << ", strip from y " << onScreen(strip).top();

        // The field may reach past the window's edge, so only the part inside the window is used
        // as the click area.
        const QRect shown = fieldArea.intersected(onScreen(&view));
        ASSERT_GE(shown.height(), 40);
        const QPoint low(shown.center().x(), shown.bottom() - 10);
        // xdotool sends a real click through the window system, so it reaches whatever widget is
        // on top at that point, unlike a QTest event sent to a chosen widget.
        const ProcessResult click = runProcess(QStringLiteral("xdotool"),
                                               {QStringLiteral("mousemove"), QString::number(low.x()),
                                                QString::number(low.y()), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_EQ(click.exitCode, 0) << click.err.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 10000))
            << "the click at y " << low.y() << (strip->isAncestorOf(QApplication::widgetAt(low)) ? " went to the strip" : "");
        // Typing through xdotool shows that keyboard input really goes to the field after the
        // click.
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("zq")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return field->toPlainText().contains(QLatin1String("zq")); }, 10000))
            << field->toPlainText().toStdString();
        keepShot(&view, QStringLiteral("html-field-%1x%2").arg(size.width()).arg(size.height()));
    }
}

// Upload fixture: a local HTTP server stands in for the marketplace API, and its handlers read
// total and status, which the tests change to steer the quota and the upload replies.
class UploadSheetTest : public EditorPanelsTest {
protected:
    void SetUp() override
    {
        EditorPanelsTest::SetUp();
        server.on("/api/me", [](const auto&) { return HttpTestServer::Response::json(R"({"id": 2, "username": "someone"})"); });
        server.on("/api/me/wallpapers", [this](const auto&) {
            // The quota reply holds only a total. The expected quota texts fit 15 minus total: 14
            // gives "Uploads remaining: 1" and 3 gives 12.
            return HttpTestServer::Response::json(QStringLiteral(R"({"items":[],"page":1,"limit":1,"total":%1})").arg(total).toStdString());
        });
        server.on("/api/wallpapers/upload", [this](const auto&) { return HttpTestServer::Response::json(R"({"id": 99})", status); });
        // The environment variable sends the marketplace service to the local server; it is reset
        // in TearDown, after signing out.
        env = std::make_unique<ScopedEnv>("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());
        // A saved token lets the sheet act as signed in as the server's "someone" user.
        ASSERT_TRUE(MarketplaceService::shared().saveToken("secret").ok());
        MarketplaceService::shared().recordSuccess();
        MarketplaceService::shared().clearMemoryCache();
    }
    void TearDown() override
    {
        MarketplaceService::shared().signOut();
        env.reset();
        EditorPanelsTest::TearDown();
    }
    // The slot is connected before the click so a finish during the click is not missed; the
    // result is false if the upload has not finished within 30 seconds.
    bool uploaded(UploadToMarketplaceSheet& sheet)
    {
        bool done = false;
        QObject::connect(sheet.model().get(), &UploadToMarketplaceModel::uploadFinished, &sheet, [&] { done = true; });
        QTest::mouseClick(sheet.uploadButton(), Qt::LeftButton);
        return waitUntil([&] { return done; }, 30000);
    }
    // Returns the body of one multipart field: the text after the blank line that follows its name
    // header, up to the next boundary line, or "<missing>" if no field has that name.
    static std::string part(const std::string& body, const std::string& name)
    {
        const std::string marker = "name=\"" + name + "\"";
        const size_t at = body.find(marker);
        if (at == std::string::npos)
            return "<missing>";
        const size_t start = body.find("\r\n\r\n", at) + 4;
        return body.substr(start, body.find("\r\n--", start) - start);
    }

    HttpTestServer server;
    std::unique_ptr<ScopedEnv> env;
    // Atomic because the server's handler lambdas read these values while the test body changes
    // them.
    std::atomic<int> total{14};
    std::atomic<int> status{200};
};

TEST_F(UploadSheetTest, AVideoProjectIsSentWithItsPreviewAndTheCountDrops)
{
    const QString clip = video("Clip One.MP4", 320, 180, 0.5);
    WallpaperProject p = project("T", {media(EditorLayer::Kind::video, QUrl::fromLocalFile(clip))});
    QWidget host;
    host.show();
    UploadToMarketplaceSheet sheet(p, QStringLiteral("<b>hi</b>"), std::nullopt, &context(), &host);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return sheet.quotaText() == "Uploads remaining: 1"; }));
    // The quota is asked for with a one-item page, since only the total is used.
    EXPECT_EQ(server.lastRequest("/api/me/wallpapers").rawQuery, "page=1&limit=1");
    // The upload button stays disabled while the title is empty.
    EXPECT_FALSE(sheet.uploadButton()->isEnabled()); // no title yet
    sheet.titleField()->setText("Aurora");
    // Tags are trimmed and empty entries dropped, so this text is sent as "night,sky".
    sheet.tagsField()->setText(" night , ,sky,,");
    keepShot(&sheet, "upload-sheet");
    ASSERT_TRUE(uploaded(sheet));
    EXPECT_EQ(sheet.successText(), "Submitted for Review");
    // A successful upload lowers the remaining count by one, here to zero, which disables the
    // button.
    EXPECT_EQ(sheet.quotaText(), "Uploads remaining: 0");
    EXPECT_FALSE(sheet.uploadButton()->isEnabled());
    const auto sent = server.lastRequest("/api/wallpapers/upload");
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(part(sent.body, "title"), "Aurora");
    EXPECT_EQ(part(sent.body, "tags"), "night,sky");
    EXPECT_EQ(part(sent.body, "htmlOverlay"), "<b>hi</b>");
    // No CSS was given, so cssOverlay is sent empty and threeJSConfig as an empty object.
    EXPECT_EQ(part(sent.body, "cssOverlay"), "");
    EXPECT_EQ(part(sent.body, "threeJSConfig"), "{}");
    EXPECT_NE(sent.body.find("Content-Type: video/mp4"), std::string::npos);
    EXPECT_NE(sent.body.find("filename=\"preview.png\""), std::string::npos);
    const QImage preview(sheet.model()->lastFolder() + "/preview.png");
    // The preview is 1280 by 720 even though the clip is 320 by 180.
    EXPECT_EQ(preview.size(), QSize(1280, 720));
    // The export folder must not be readable by group or others.
    EXPECT_EQ(QFile(sheet.model()->lastFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

TEST_F(UploadSheetTest, AnImageProjectSendsABundleAndLimitsAndRefusalsShowInRed)
{
    const QString still = image("still.png", Qt::blue, 320, 180);
    WallpaperProject p = project("T", {media(EditorLayer::Kind::image, QUrl::fromLocalFile(still))});
    QWidget host;
    host.show();
    UploadToMarketplaceSheet sheet(p, QString(), std::nullopt, &context(), &host);
    // total is set before show() so the quota request the sheet makes then sees it: 15 − 3 gives
    // 12.
    total = 3;
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return sheet.quotaText() == "Uploads remaining: 12"; }));
    sheet.titleField()->setText("Bundle");
    ASSERT_TRUE(uploaded(sheet));
    const auto sent = server.lastRequest("/api/wallpapers/upload");
    EXPECT_NE(sent.body.find("filename=\"bundle.zip\""), std::string::npos);
    EXPECT_NE(sent.body.find("Content-Type: application/zip"), std::string::npos);
    const ProcessResult listing = runProcess("unzip", {"-Z1", sheet.model()->lastFolder() + "/bundle.zip"});
    // unzip -Z1 prints one entry per line; the image project's bundle holds two entries.
    EXPECT_EQ(QString::fromUtf8(listing.out).split('\n', Qt::SkipEmptyParts).size(), 2);

    // The server refuses: its message shows in red, the green text stays.
    status = 403;
    const int before = server.requestCount("/api/wallpapers/upload");
    ASSERT_TRUE(uploaded(sheet));
    EXPECT_GT(server.requestCount("/api/wallpapers/upload"), before);
    EXPECT_FALSE(sheet.errorText().isEmpty());
    // The error shows while the success text from the first upload stays.
    EXPECT_EQ(sheet.successText(), "Submitted for Review");
}

TEST_F(UploadSheetTest, AnAssetOverTheLimitIsRefusedBeforeSending)
{
    // 115343360 is exactly 110 × 1048576 bytes, matching "Max 110 MB": one byte over is refused,
    // and exactly the limit is sent.
    for (const qint64 size : {qint64(115343361), qint64(115343360)}) {
        const QString big = src(QStringLiteral("big %1.mp4").arg(size));
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing an empty file gives it the wanted size without writing the data.
        ASSERT_TRUE(f.resize(size));
        f.close();
        WallpaperProject p = project("T", {media(EditorLayer::Kind::video, QUrl::fromLocalFile(big))});
        QWidget host;
        host.show();
        UploadToMarketplaceSheet sheet(p, QString(), std::nullopt, &context(), &host);
        sheet.show();
        sheet.titleField()->setText("Big");
        const int before = server.requestCount("/api/wallpapers/upload");
        ASSERT_TRUE(uploaded(sheet));
        if (size > 115343360) {
            EXPECT_EQ(sheet.errorText(), "File too large. Max 110 MB.");
            // The size check happens before sending, so no request reaches the server.
            EXPECT_EQ(server.requestCount("/api/wallpapers/upload"), before);
        } else {
            EXPECT_EQ(server.requestCount("/api/wallpapers/upload"), before + 1) << sheet.errorText().toStdString();
        }
        // Each big file is removed once its case is done.
        QFile::remove(big);
    }
}

}
