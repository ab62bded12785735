/*
 * Declares the popover widget: its construction inputs, read-only access to its controls and
 * slider conversions, and the private widget pointers that applyState and rebuildRows update. The
 * view owns its model and all child widgets; the footer's callbacks come from the inputs and are
 * read once, when the footer is built.
 */
#pragma once
#include <QHash>
#include <QUuid>
#include <QWidget>
#include <functional>

class CircleSymbolButton;
class FooterBtn;
class MenuBarPopoverModel;
class ModelContainer;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;
class WallpaperRowItem;

// The tray popover's content: now playing, pause, stop, speed, the library list with versions and
// the footer actions. The tray owner builds a fresh view whenever its inputs change.
class MenuBarPopoverView : public QWidget {
    Q_OBJECT
public:
    // Callbacks for the footer actions and the fixed size; empty callbacks are allowed for the
    // Updates and Quit links, which check before calling.
    struct Inputs {
        std::function<void()> onOpenWindow;
        std::function<void()> onNewWindow;
        std::function<void()> onHideWindow;
        std::function<void()> onPreferences;
        std::function<void()> onCheckUpdates;
        std::function<void()> onQuit;
        // Decides whether the footer's first button is Hide or Open, fixed for the view's
        // lifetime.
        bool hasVisibleWindows = false;
        // The view's fixed size; the blurred background is sized from it at 1.4 times.
        int popoverWidth = 260;
        int popoverHeight = 400;
    };

    MenuBarPopoverView(Inputs inputs, ModelContainer& container, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    MenuBarPopoverModel& model() const { return *m_model; }

    // The controls, for the tray owner's tests and this view's own.
    QWidget* nowPlayingCard() const { return m_card; }
    CircleSymbolButton* pauseButton() const { return m_pauseButton; }
    CircleSymbolButton* stopButton() const { return m_stopButton; }
    QSlider* speedSlider() const { return m_speedSlider; }
    QLabel* speedLabel() const { return m_speedLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* searchField() const { return m_searchField; }
    QWidget* clearSearchButton() const { return m_clearSearch; }
    QLabel* emptyLabel() const { return m_emptyLabel; }
    QList<WallpaperRowItem*> rows() const;
    QList<FooterBtn*> footerButtons() const { return m_footerButtons; }

    // The slider's position for a speed, and back: 0.25 to 2.0 in steps of 0.25.
    static int sliderPosition(float speed);
    static float speedAtSliderPosition(int position);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    QWidget* makeHeader();
    QWidget* makeNowPlayingCard();
    QWidget* makeListSection();
    QWidget* makeFooter();
    void applyState();
    void rebuildRows();
    void updateBackground();
    void scrollTo(const QUuid& id);

    Inputs m_inputs;
    ModelContainer& m_container;
    MenuBarPopoverModel* m_model;
    // The model image last blurred, compared by cache key in applyState to tell whether the blur
    // must be redone.
    QImage m_backgroundSource;
    QImage m_blurredBackground;

    QWidget* m_cardHolder = nullptr;
    QWidget* m_card = nullptr;
    QWidget* m_playingDot = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    CircleSymbolButton* m_pauseButton = nullptr;
    CircleSymbolButton* m_stopButton = nullptr;
    QSlider* m_speedSlider = nullptr;
    QLabel* m_speedLabel = nullptr;
    QLineEdit* m_searchField = nullptr;
    QWidget* m_clearSearch = nullptr;
    QStackedWidget* m_listStack = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    // Rows by wallpaper id, used to reuse rows across rebuilds and to find a row to scroll to; it
    // holds no order.
    QHash<QUuid, WallpaperRowItem*> m_rows;
    QList<FooterBtn*> m_footerButtons;
    // True only while applyState runs, so the slider's valueChanged is not taken as user input.
    bool m_applyingState = false;
};
