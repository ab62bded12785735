// The marketplace reply decoders (a page of wallpapers, a bare array, a user profile) on any bytes.
#include "FuzzSupport.h"
#include "Services/MarketplaceModels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)MarketplaceModels::decodePageBody(bytes);
    (void)MarketplaceModels::decodeArrayBody(bytes);
    auto profile = MarketplaceModels::decodeProfileBody(bytes);
    if (profile.ok())
        (void)profile.value().encode();
    return 0;
}
