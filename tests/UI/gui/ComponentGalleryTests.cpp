#include "UI/Components/AppleCategoryChip.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/AppleStatRow.h"
#include "UI/Components/Chip.h"
#include "UI/Components/EditorPillButton.h"
#include "UI/Components/KeyboardShortcutRecorder.h"
#include "UI/Components/LayerPlaybackControlBar.h"
#include "UI/Components/LinearProgressBar.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/RenderingOverlay.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToastView.h"
#include "UI/Components/ToggleSwitch.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// Colours in a screenshot are compared loosely: antialiasing and blending shift them a little.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

class ComponentGallery : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppTheme::applyDarkAppearance(*qApp);
        window.setWindowTitle(QStringLiteral("Gallery"));
        window.resize(700, 900);
        layout = new QVBoxLayout(&window);
    }
    void showAndWait()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
    }
    QWidget window;
    QVBoxLayout* layout = nullptr;
};

TEST_F(ComponentGallery, DrawsEveryComponentWithItsTextsAndColours)
{
    int chipClicks = 0, pillClicks = 0;
    auto* toggles = new QWidget;
    auto* togglesLayout = new QVBoxLayout(toggles);
    auto* row = new AppleSettingsToggleRow(
        QStringLiteral("Pause on battery"),
        QStringLiteral("A very long subtitle that keeps going so that it needs more than two lines in the narrow card, "
                       "and then a third and a fourth line that must be cut away because the row shows two at most."),
        true);
    togglesLayout->addWidget(row);
    togglesLayout->addWidget(new AppleStatRow(QStringLiteral("Wallpapers"), QStringLiteral("12")));
    auto* group = new AppleSettingsGroup(QStringLiteral("General"), QStringLiteral("gearshape"), toggles);
    layout->addWidget(group);

    auto* chips = new QHBoxLayout;
    auto* selectedChip = new AppleCategoryChip(QStringLiteral("Nature"), true, [&] { ++chipClicks; });
    chips->addWidget(selectedChip);
    chips->addWidget(new AppleCategoryChip(QStringLiteral("Space"), false, {}));
    auto* primary = new QPushButton(QStringLiteral("Apply"));
    ModernButtonStyle::apply(primary, ModernButtonStyle::Style::primary);
    chips->addWidget(primary);
    auto* settingsButton = new QPushButton(QStringLiteral("Clear Caches"));
    AppleSettingsButtonStyle::apply(settingsButton, false);
    chips->addWidget(settingsButton);
    auto* pill = new EditorPillButton(QStringLiteral("Render"), QStringLiteral("film"), true, true, [&] { ++pillClicks; });
    chips->addWidget(pill);
    layout->addLayout(chips);

    auto* bar = new LinearProgressBar(0.5, 8);
    bar->setFixedWidth(300);
    layout->addWidget(bar);
    layout->addWidget(new SmallSpinner);
    layout->addWidget(new ToastView(QStringLiteral("Added to library"), QStringLiteral("checkmark.seal.fill")));
    QSet<QUuid> paused;
    const QUuid layerId = QUuid::createUuid();
    auto* playback = new LayerPlaybackControlBar(
        layerId, [&] { return paused; }, [&](const QSet<QUuid>& s) { paused = s; });
    layout->addWidget(playback);
    layout->addStretch(1);
    showAndWait();

    const QImage shot = window.grab().toImage();
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/component-gallery.png"));

    // The selected chip is filled with the accent colour; the progress bar is half filled.
    const QPoint chipPoint = selectedChip->mapTo(&window, QPoint(4, selectedChip->height() / 2));
    EXPECT_TRUE(near(shot.pixelColor(chipPoint), AppTheme::accent())) << shot.pixelColor(chipPoint).name().toStdString();
    const QPoint filled = bar->mapTo(&window, QPoint(140, 4));
    const QPoint empty = bar->mapTo(&window, QPoint(160, 4));
    EXPECT_TRUE(near(shot.pixelColor(filled), AppTheme::accent()));
    EXPECT_FALSE(near(shot.pixelColor(empty), AppTheme::accent()));
    // The group card is the opaque 15 % grey and spans the window's width.
    const QPoint cardPoint = group->card()->mapTo(&window, QPoint(group->card()->width() - 6, 20));
    EXPECT_TRUE(near(shot.pixelColor(cardPoint), QColor::fromRgbF(0.15, 0.15, 0.15), 4));
    EXPECT_GT(group->card()->width(), window.width() - 40);
    // Two subtitle lines at most.
    const int line = QFontMetrics(row->subtitleLabel()->font()).lineSpacing();
    EXPECT_LE(row->subtitleLabel()->height(), 2 * line);

    QTest::mouseClick(selectedChip, Qt::LeftButton);
    EXPECT_EQ(chipClicks, 1);
    EXPECT_TRUE(selectedChip->isSelected()) << "the chip leaves its selection to its owner";
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_EQ(pillClicks, 1);
    EXPECT_EQ(pill->fillColor(), AppTheme::accent());
    EXPECT_EQ(pill->labelColor(), QColor(Qt::white));
    const EditorPillButton plain(QStringLiteral("Grid"), QStringLiteral("photo"), false, false, {});
    EXPECT_EQ(plain.fillColor().alpha(), 0);
    EXPECT_EQ(plain.labelColor(), AppTheme::white(0.6));

    // The playback bar: pause, then play again, and only its own layer.
    const QUuid other = QUuid::createUuid();
    paused.insert(other);
    EXPECT_EQ(playback->buttonTitle(), QStringLiteral("Pause Layer"));
    QTest::mouseClick(playback, Qt::LeftButton, {}, playback->rect().center());
    EXPECT_TRUE(paused.contains(layerId));
    EXPECT_EQ(playback->buttonTitle(), QStringLiteral("Play Layer"));
    EXPECT_EQ(playback->buttonSymbol(), QStringLiteral("play.fill"));
    EXPECT_EQ(playback->buttonTooltip(), QStringLiteral("Play this video layer"));
    QTest::mouseClick(playback, Qt::LeftButton, {}, playback->rect().center());
    EXPECT_EQ(paused, QSet<QUuid>{other});
}

TEST_F(ComponentGallery, RenderingOverlayCoversItsParent)
{
    auto* editor = new QWidget;
    editor->setMinimumSize(600, 500);
    layout->addWidget(editor);
    auto* overlay = new RenderingOverlay(editor);
    overlay->setProgress(0.424);
    showAndWait();
    EXPECT_EQ(overlay->geometry(), editor->rect());
    EXPECT_EQ(overlay->shownPercent(), QStringLiteral("42%"));
    EXPECT_FALSE(overlay->isMessageVisible());
    overlay->setMessage(QStringLiteral("Encoding frames"));
    EXPECT_TRUE(overlay->isMessageVisible());
    overlay->setProgress(1.0);
    EXPECT_EQ(overlay->shownPercent(), QStringLiteral("100%"));
    QTest::qWait(50);
    const QImage shot = editor->grab().toImage();
    // The corner is dimmed: black at 60 % over the window background.
    const QColor corner = shot.pixelColor(3, 3);
    EXPECT_TRUE(near(corner, over(AppTheme::black(0.6), window.palette().color(QPalette::Window)), 6))
        << corner.name().toStdString();
}

TEST_F(ComponentGallery, ShortcutRecorderTakesOnlyKeysWithModifiers)
{
    auto* recorder = new KeyboardShortcutRecorder(KeyboardShortcut::defaultHideWindow());
    int changes = 0;
    QObject::connect(recorder, &KeyboardShortcutRecorder::shortcutChanged, [&] { ++changes; });
    layout->addWidget(recorder);
    showAndWait();
    EXPECT_EQ(recorder->labelText(), QStringLiteral("Ctrl+Shift+D"));

    // Not recording: key presses are swallowed without effect.
    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(recorder->shortcut(), KeyboardShortcut::defaultHideWindow());

    QTest::mouseClick(recorder, Qt::LeftButton);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->labelText(), QStringLiteral("Press keys..."));
    QTest::mouseClick(recorder, Qt::LeftButton);
    EXPECT_TRUE(recorder->isRecording()) << "a second click keeps recording";
    QTest::keyClick(recorder, Qt::Key_D);
    QTest::keyClick(recorder, Qt::Key_Escape);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(changes, 0);

    QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recorder->shortcut(), (KeyboardShortcut{QStringLiteral("k"),
                                                      {QStringLiteral("command"), QStringLiteral("option"),
                                                       QStringLiteral("control")}}));
    EXPECT_EQ(recorder->labelText(), QStringLiteral("Ctrl+Alt+Meta+K"));
}

TEST_F(ComponentGallery, ChipPadsItsTextOnAFaintCapsule)
{
    auto* chip = new Chip(QStringLiteral("nature"));
    layout->addWidget(chip);
    layout->addStretch(1);
    showAndWait();
    const QFontMetrics fm(chip->font());
    EXPECT_EQ(chip->font().pointSizeF(), AppTheme::font(10, QFont::Medium).pointSizeF());
    EXPECT_EQ(chip->size(), QSize(fm.horizontalAdvance(QStringLiteral("nature")) + 12, fm.height() + 6));
    const QImage shot = chip->grab().toImage();
    const QColor background = window.palette().color(QPalette::Window);
    // The middle of the capsule is the faint black over the window; its corners stay the window's.
    EXPECT_TRUE(near(shot.pixelColor(2, shot.height() / 2), over(Chip::fillColor(), background), 4));
    EXPECT_TRUE(near(shot.pixelColor(0, 0), background, 4));
    // The text is drawn in the secondary colour somewhere in the middle row.
    bool sawText = false;
    for (int x = 6; x < shot.width() - 6; ++x)
        sawText = sawText || shot.pixelColor(x, shot.height() / 2).lightness() > background.lightness() + 60;
    EXPECT_TRUE(sawText);
}
}

// Qt's own widgets take the dark palette too, whatever the desktop's theme: no light groove,
// frame, bevel or field beside the dark screens (a scroll bar, a drop-down, spin boxes and fields
// enabled and not, a button that is not, a sunken panel, a message box).
TEST_F(ComponentGallery, QtsOwnWidgetsAreDark)
{
    // A light desktop theme hands the application a whole light palette (every role, disabled
    // ones too) before the application applies its own.
    QPalette desktop(QColor(0xEF, 0xF0, 0xF1), QColor(0xEF, 0xF0, 0xF1));
    desktop.setColor(QPalette::Base, Qt::white);
    desktop.setColor(QPalette::Text, QColor(0x23, 0x26, 0x29));
    desktop.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF3, 0xF4, 0xF5));
    desktop.setColor(QPalette::Disabled, QPalette::Button, QColor(0xE3, 0xE5, 0xE7));
    qApp->setPalette(desktop);
    AppTheme::applyDarkAppearance(*qApp);
    auto* scroll = new QScrollBar(Qt::Vertical);
    scroll->setRange(0, 100);
    scroll->setPageStep(20);
    scroll->setFixedSize(16, 200);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("Normal"), QStringLiteral("Multiply")});
    auto* spin = new QSpinBox;
    auto* disabledSpin = new QSpinBox;
    disabledSpin->setEnabled(false);
    auto* disabledField = new QLineEdit(QStringLiteral("name"));
    disabledField->setEnabled(false);
    auto* disabledButton = new QPushButton(QStringLiteral("Apply"));
    disabledButton->setEnabled(false);
    auto* panel = new QFrame;
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(3);
    panel->setFixedSize(120, 40);
    for (QWidget* w : std::initializer_list<QWidget*>{scroll, combo, spin, disabledSpin, disabledField, disabledButton, panel})
        layout->addWidget(w);
    layout->addStretch(1);
    showAndWait();
    // The share of light pixels: white text is a few, a light field or groove is many.
    const auto light = [](const QImage& image) {
        qint64 count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qGray(image.pixel(x, y)) > 180;
        return double(count) / std::max<qint64>(1, qint64(image.width()) * image.height());
    };
    const auto mean = [](const QImage& image) {
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        return int(sum / std::max<qint64>(1, qint64(image.width()) * image.height()));
    };
    for (QWidget* w : std::initializer_list<QWidget*>{scroll, combo, spin, disabledSpin, disabledField, disabledButton, panel}) {
        const QImage image = w->grab().toImage();
        const std::string name = std::string(w->metaObject()->className()) + (w->isEnabled() ? "" : " (disabled)");
        EXPECT_LT(mean(image), 90) << name;
        EXPECT_LT(light(image), 0.1) << name << ": no light field, groove or bevel";
    }
    // The sunken panel's lit edges (bottom and right) are drawn in the palette's light shade: a
    // light bevel there is what a light desktop palette leaves behind.
    const QImage bevel = panel->grab().toImage();
    EXPECT_LT(mean(bevel.copy(0, bevel.height() - 3, bevel.width(), 3)), 120) << "the panel's bottom edge";
    EXPECT_LT(mean(bevel.copy(bevel.width() - 3, 0, 3, bevel.height())), 120) << "the panel's right edge";
    QMessageBox box(QMessageBox::Information, QStringLiteral("Corvana"), QStringLiteral("Done"));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_LT(mean(box.grab().toImage()), 90);
    if (const QByteArray dir = qgetenv("CORVANA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        window.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/qt-widgets-dark.png"));
        box.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/qt-messagebox-dark.png"));
    }
}

// Symbols are drawn once and then shared: one asked again in another colour or size still comes
// in that colour and size, the same pixels as when drawn afresh.
TEST_F(ComponentGallery, ASymbolAskedAgainComesInTheColourAndSizeAskedFor)
{
    struct Ask {
        const char* name;
        int size;
        QColor color;
    };
    const std::vector<Ask> asks{{"flag", 16, QColor(255, 69, 58)},  {"flag", 16, QColor(48, 209, 88)},
                                {"flag", 24, QColor(255, 69, 58)},  {"flag", 16, QColor(255, 69, 58)},
                                {"trash", 16, QColor(48, 209, 88)}, {"xmark.circle.fill", 12, Qt::white}};
    const auto drawnAfresh = [](const Ask& ask) {
        QImage image(ask.size, ask.size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        SymbolIcon::paint(p, QString::fromLatin1(ask.name), QRectF(0, 0, ask.size, ask.size), ask.color);
        return image;
    };
    for (int round = 0; round < 2; ++round)
        for (const Ask& ask : asks) {
            SCOPED_TRACE(std::string(ask.name) + " " + std::to_string(ask.size) + " " + ask.color.name().toStdString());
            const QImage expected = drawnAfresh(ask);
            const QImage fromPixmap = SymbolIcon::pixmap(QString::fromLatin1(ask.name), ask.size, ask.color)
                                          .toImage()
                                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(fromPixmap, expected);
            const QImage fromIcon = SymbolIcon::icon(QString::fromLatin1(ask.name), ask.color)
                                        .pixmap(QSize(ask.size, ask.size))
                                        .toImage()
                                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(fromIcon, expected);
        }
}

// Names the screens use that are drawn with the nearest symbol of another name: each draws exactly
// as that symbol (not the plain dot of an unknown name).
TEST(ComponentGalleryHelper, DISABLED_DrawsEachNameWithItsNearestSymbol)
{
    const std::pair<const char*, const char*> nearest[] = {
        {"checkmark.seal.fill", "checkmark.circle.fill"}, {"xmark.octagon.fill", "xmark.circle.fill"},
        {"globe.americas.fill", "globe"}, {"gearshape.fill", "gearshape"}, {"gear", "gearshape"},
        {"folder.badge.plus", "folder"}, {"safari.fill", "globe"}, {"speedometer", "gauge.with.dots.needle.67percent"},
        {"arrow.clockwise.circle.fill", "arrow.clockwise"}, {"link", "rectangle.on.rectangle"}};
    const auto drawn = [](const char* name) {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        SymbolIcon::paint(p, QString::fromLatin1(name), QRectF(0, 0, 32, 32), QColor(255, 200, 0));
        return image;
    };
    const QImage dot = drawn("no.such.symbol");
    for (const auto& [name, symbol] : nearest) {
        SCOPED_TRACE(std::string(name) + " as " + symbol);
        EXPECT_TRUE(SymbolIcon::has(QString::fromLatin1(name)));
        EXPECT_NE(drawn(symbol), dot);
        EXPECT_EQ(drawn(name), drawn(symbol));
    }
}

// The table of symbols is built at the first symbol a program draws. Built in a fresh program with
// every freed block of memory filled (the C library's MALLOC_PERTURB_; under AddressSanitizer its
// own checks), it reads nothing freed: the names above draw as their symbols. The table's layout
// follows a hash seed made at random for each program: one run with the fixed seed and a few with
// random ones.
TEST_F(ComponentGallery, NamesDrawnWithTheNearestSymbolDrawAsItWithFreedMemoryFilled)
{
    for (const QString& seed : {QStringLiteral("0"), QString(), QString(), QString()}) {
        SCOPED_TRACE(seed.isEmpty() ? "a random hash seed" : "hash seed 0");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
        env.remove(QStringLiteral("QT_HASH_SEED"));
        if (!seed.isEmpty())
            env.insert(QStringLiteral("QT_HASH_SEED"), seed);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=ComponentGalleryHelper.DISABLED_DrawsEachNameWithItsNearestSymbol")});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.right(3000).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.right(3000).toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
    }
}
