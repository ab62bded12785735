#pragma once
#include <QWidget>
#include <functional>

class ModelContainer;

// The tray popover's content: now playing, pause, stop, speed, the library list with versions and
// the footer actions. The tray owner builds a fresh view whenever its inputs change.
class MenuBarPopoverView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::function<void()> onOpenWindow;
        std::function<void()> onNewWindow;
        std::function<void()> onHideWindow;
        std::function<void()> onPreferences;
        std::function<void()> onCheckUpdates;
        std::function<void()> onQuit;
        bool hasVisibleWindows = false;
        int popoverWidth = 260;
        int popoverHeight = 400;
    };

    MenuBarPopoverView(Inputs inputs, ModelContainer& container, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }

private:
    Inputs m_inputs;
    ModelContainer& m_container;
};
