/*
 * Caps FFmpeg's global log level once per process and wraps FFmpeg error codes in Error values
 * carrying FFmpeg's own message text.
 */
#include "FFmpegSupport.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace FFmpegSupport {
void quietLibraries()
{
    static const bool once = [] {
        // Only ever lowers the level; a level already at errors or quieter is left as it is.
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)once;
}

Error error(const QString& domain, int code, const QString& what)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return Error{domain, code, what + QStringLiteral(": ") + QString::fromUtf8(buf)};
}
}
