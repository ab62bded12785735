#include "TextSearch.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace TextSearch {
QString caseFolded(const QString& text, const QLocale& locale)
{
    if (text.isEmpty())
        return text;
    const bool turkic = locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
    const uint32_t options = turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    static_assert(sizeof(UChar) == sizeof(QChar));
    // Full folding can grow a text (ß → ss): try a roomy buffer, then the exact size ICU asks for.
    QString folded(text.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                                   reinterpret_cast<const UChar*>(text.constData()), int32_t(text.size()), options, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        folded.resize(length);
        status = U_ZERO_ERROR;
        length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                               reinterpret_cast<const UChar*>(text.constData()), int32_t(text.size()), options, &status);
    }
    if (U_FAILURE(status))
        return text.toCaseFolded();
    folded.resize(length);
    return folded;
}

bool containsIgnoringCase(const QString& text, const QString& query, const QLocale& locale)
{
    if (query.isEmpty())
        return true;
    return caseFolded(text, locale).contains(caseFolded(query, locale));
}
}
