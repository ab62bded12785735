// The screen-saver state file reader on any bytes: no crash, no undefined behaviour (times out of
// range included), and an accepted file written back reads the same.
#include "FuzzSupport.h"
#include "Utilities/ScreensaverState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto state = ScreensaverState::fromJson(bytes);
    if (!state.ok())
        return 0;
    auto again = ScreensaverState::fromJson(state.value().toJson());
    if (!again.ok())
        FuzzSupport::violated("a written state does not read", again.error().description);
    if (!(again.value() == state.value()))
        FuzzSupport::violated("a written state reads differently");
    return 0;
}
