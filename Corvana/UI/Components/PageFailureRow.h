#pragma once
// The row under a scrolled grid that says why its next page failed, with a "Try Again" that asks
// for the page again. The row hides while the page is asked for again and shows when it fails
// again, without moving the grid away from where the person was.
class QScrollArea;
class QWidget;

class PageFailureRow {
public:
    // Shows `row` (inside `page`) when the page failed, hides it while it is asked for again.
    void setShown(QScrollArea* page, QWidget* row, bool failed);

private:
    bool m_wasInView = false; // while its page is asked for again: the row was in view before
};
