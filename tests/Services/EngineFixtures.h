/*
 * Builds a fresh model container and points the shared WallpaperManager at its main context for
 * the fixture's lifetime. On teardown it detaches the context and refreshes the shared
 * ScreenManager. Tests read stored screen assignments through rows() and row(), and add wallpapers
 * through insert(), which saves straight away. screenInfo() builds a ScreenManager::ScreenInfo
 * from an id, a name and a main-screen flag.
 */
#pragma once
// The library store on disk in a fresh home, handed to the library manager as the engine finds
// it at run time.
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Services/WallpaperManager.h"
#include "Utilities/ScreenManager.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <memory>

namespace engine {

class LibraryStore {
public:
    LibraryStore()
    {
        Result<std::unique_ptr<ModelContainer>> made = WallpaperData::makeContainer();
        // A failed container is reported as a test failure, and the error text is shown only when
        // there is one.
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : qPrintable(made.error().description));
        if (made)
            container = std::move(made).value();
        // When no container could be made, the manager is given a null context.
        WallpaperManager::shared().setModelContext(container ? &container->mainContext() : nullptr);
    }
    ~LibraryStore()
    {
        WallpaperManager::shared().setModelContext(nullptr);
        ScreenManager::shared().refresh();
    }
    ModelContext& context() { return container->mainContext(); }

    QList<ScreenAssignment*> rows()
    {
        auto fetched = context().fetch<ScreenAssignment>();
        // A failed fetch reads as an empty list, so row() then returns nullptr.
        return fetched ? *fetched : QList<ScreenAssignment*>{};
    }
    ScreenAssignment* row(const QString& displayId)
    {
        for (ScreenAssignment* r : rows())
            if (r->displayId() == displayId)
                return r;
        return nullptr;
    }
    Wallpaper* insert(Wallpaper* wallpaper)
    {
        context().insert(wallpaper);
        EXPECT_TRUE(context().save().ok());
        return wallpaper;
    }

    std::unique_ptr<ModelContainer> container;
};

inline ScreenManager::ScreenInfo screenInfo(const QString& id, const QString& name, bool isMain = false)
{
    return ScreenManager::ScreenInfo{id, name, isMain, nullptr};
}
}
