#pragma once
#include "Platform/Log.h"

// The application's loggers, one per area of the program, all under the subsystem "Corvana".
namespace AppLog {
inline const Logger wallpaper{QStringLiteral("Corvana"), QStringLiteral("Wallpaper")};
inline const Logger overlay{QStringLiteral("Corvana"), QStringLiteral("Overlay")};
inline const Logger editor{QStringLiteral("Corvana"), QStringLiteral("Editor")};
inline const Logger market{QStringLiteral("Corvana"), QStringLiteral("Marketplace")};
inline const Logger slideshow{QStringLiteral("Corvana"), QStringLiteral("Slideshow")};
inline const Logger metal{QStringLiteral("Corvana"), QStringLiteral("MetalEffects")};

// Sends every logger's lines also to Logs/corvana.log in the support folder (rotated by size).
void enableFileLog();
}
