#include "UI/Displays/DisplaysView.h"

DisplaysView::DisplaysView(QWidget* parent)
    : QWidget(parent)
{
}
