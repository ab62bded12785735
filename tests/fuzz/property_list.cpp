// The property-list reader on any bytes (written to a file, as a bundle's Info.plist is read): no
// crash, no undefined behaviour, nesting refused past its limit instead of exhausting the stack.
#include "FuzzSupport.h"
#include "Platform/PropertyList.h"

#include <QTemporaryFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    static QTemporaryFile* file = [] {
        auto* f = new QTemporaryFile;
        f->open();
        return f;
    }();
    file->resize(0);
    file->seek(0);
    file->write(reinterpret_cast<const char*>(data), qint64(size));
    file->flush();
    const Result<QVariantMap> read = PropertyList::readXmlDictionary(file->fileName());
    if (!read.ok() && read.error().description.isEmpty())
        FuzzSupport::violated("a refused property list gives no reason");
    return 0;
}
