#include "PageFailureRow.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QWidget>
#include <utility>

void PageFailureRow::setShown(QScrollArea* page, QWidget* row, bool failed)
{
    if (!failed) {
        // Asked for again. "Try Again" has the focus once pressed: hidden with it, the focus would
        // pass to the next widget, a card at the grid's top, and the page would scroll up to it,
        // away from the row of the page now loading. The page takes the focus instead.
        if (row->isAncestorOf(QApplication::focusWidget()))
            page->setFocus(Qt::OtherFocusReason);
        m_wasInView = row->isVisible() && !row->visibleRegion().isEmpty();
    }
    row->setVisible(failed);
    if (failed && std::exchange(m_wasInView, false)) {
        // It failed again: the row comes back in view (the page was shorter without it, and
        // scrolled up by its height), once the page is laid out with it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page->ensureWidgetVisible(row, 0, 0);
    }
}
