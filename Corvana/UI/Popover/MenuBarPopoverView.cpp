#include "UI/Popover/MenuBarPopoverView.h"

MenuBarPopoverView::MenuBarPopoverView(Inputs inputs, ModelContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_container(container)
{
    setFixedSize(m_inputs.popoverWidth, m_inputs.popoverHeight);
}
