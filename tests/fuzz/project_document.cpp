// The project document decoder on any bytes: no crash, and what it accepts encodes and decodes
// back to the same document.
#include "FuzzSupport.h"
#include "Models/WallpaperProject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto project = WallpaperProject::decode(bytes);
    if (!project.ok())
        return 0;
    auto encoded = project.value().encode();
    if (!encoded.ok())
        return 0;
    auto again = WallpaperProject::decode(*encoded);
    if (!again.ok())
        FuzzSupport::violated("an encoded project does not decode", again.error().description);
    auto reencoded = again.value().encode();
    if (!reencoded.ok() || *reencoded != *encoded)
        FuzzSupport::violated("encoding is not stable");
    return 0;
}
