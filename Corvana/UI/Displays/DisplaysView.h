#pragma once
#include <QWidget>

// The Displays tab: one card per connected display showing and changing what it plays.
class DisplaysView : public QWidget {
    Q_OBJECT
public:
    explicit DisplaysView(QWidget* parent = nullptr);
};
