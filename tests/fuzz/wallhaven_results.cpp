// The Wallhaven search results decoder on any bytes, and the summary line of what it accepts.
#include "FuzzSupport.h"
#include "Services/WallhavenService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)WallhavenService::decodeSearchResponse(bytes);
    return 0;
}
