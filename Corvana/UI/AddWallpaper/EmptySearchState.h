#pragma once
#include <QWidget>

// What the add-wallpaper sheet shows before any search: a globe and "Ready to Discover".
class EmptySearchState : public QWidget {
    Q_OBJECT
public:
    explicit EmptySearchState(QWidget* parent = nullptr);
};
