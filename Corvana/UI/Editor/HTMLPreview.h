#pragma once
#include "Platform/Web/GuardedWebView.h"

#include <QString>
#include <optional>

// A web layer's snippet shown in a transparent, confined web view (GuardedWebView: the page is
// sanitised and runs under the overlay policy, nothing leaves the machine, no file is read but
// the pictures, media and fonts of its base folder, no navigation out of the page, no new
// windows; JavaScript on). The page is a fixed head, the snippet and a fixed tail, with the
// application's data folder as base folder for relative references. Giving the same text again
// never reloads the page; any change of the text does.
class HTMLPreview : public GuardedWebView {
    Q_OBJECT
public:
    explicit HTMLPreview(const QString& html = QString(), QWidget* parent = nullptr);

    // Shows `html` unless it is the text already loaded.
    void setHtml(const QString& html);
    // How many pages were loaded into this view.
    int loadCount() const { return m_loads; }

    static QString pageHead();
    static QString pageTail();
    // The whole page for a snippet.
    static QString page(const QString& html);
    // The key of a text: it differs whenever the text does.
    static QString key(const QString& html);

private:
    void load(const QString& html);

    std::optional<QString> m_lastKey;
    int m_loads = 0;
};
