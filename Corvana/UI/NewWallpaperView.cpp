#include "UI/NewWallpaperView.h"

#include <QHBoxLayout>
#include <QLabel>

NewWallpaperView::NewWallpaperView(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    for (const char* title : {"Home", "Discover", "Displays", "Settings"})
        row->addWidget(new QLabel(QString::fromLatin1(title), this));
}
