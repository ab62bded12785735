#pragma once
// Strips remote and script-bearing constructs from HTML: every web view sanitises its pages with
// it (PageConfinement), and the overlay guardrails name it as theirs (ContentGuardrails).
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include <QString>

namespace HtmlSanitizer {

// Seven removals, applied one after another (remote script elements, every link tag, quoted inline
// event attributes, @import rules, unquoted remote url() references, javascript: href/src
// attributes). Each runs in time linear in the text's length and never fails.
QString sanitize(const QString& html);
}
