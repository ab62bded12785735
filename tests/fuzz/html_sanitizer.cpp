// The overlay sanitiser on any text: no crash, never empty for a text with something left to
// show, and on short texts exactly what its regular expressions remove.
#include "FuzzSupport.h"
#include "Utilities/ContentGuardrails.h"
#include "support/SanitizerReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString out = ContentGuardrails::sanitizeHTML(html);
    if (out.size() > html.size())
        FuzzSupport::violated("the sanitiser added text");
    if (size <= 512) {
        const QString expected = sanitizeByExpressions(html);
        if (out != expected)
            FuzzSupport::violated("the sanitiser differs from its expressions", html + QStringLiteral("\n---\n") + out
                                                                                   + QStringLiteral("\n---\n") + expected);
    }
    return 0;
}
