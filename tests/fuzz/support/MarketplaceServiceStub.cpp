// The fuzz build leaves MarketplaceService.cpp out (clang 14 crashes on it), but the library's
// meta-object code still names the service's constructor and destructor. No fuzz target makes the
// service: these stand-ins only satisfy the linker.
#include "Services/MarketplaceService.h"

#include <cstdlib>

MarketplaceService::MarketplaceService() : QObject(nullptr) { std::abort(); }
MarketplaceService::~MarketplaceService() = default;
// The library's imports ask the service's address rules; no fuzz target imports anything.
bool MarketplaceService::mayFetch(const QUrl&) { std::abort(); }
bool MarketplaceService::mayReachLocalNetwork(const QUrl&) { std::abort(); }
