#pragma once
#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

// The browser's search row: the text field, the comma-separated tags field, "Search" and "Clear".
// The fields edit the browser's texts as typed; the buttons only report.
class MarketplaceToolbar : public QWidget {
    Q_OBJECT
public:
    MarketplaceToolbar(std::function<void()> onSearch, std::function<void()> onClear, QWidget* parent = nullptr);

    QLineEdit* queryField() const { return m_query; }
    QLineEdit* tagField() const { return m_tags; }
    QPushButton* searchButton() const { return m_search; }
    QPushButton* clearButton() const { return m_clear; }
    // Shows the browser's texts without reporting them back.
    void setTexts(const QString& query, const QString& tagInput);

Q_SIGNALS:
    void queryEdited(const QString& text);
    void tagInputEdited(const QString& text);

private:
    QLineEdit* m_query;
    QLineEdit* m_tags;
    QPushButton* m_search;
    QPushButton* m_clear;
};
