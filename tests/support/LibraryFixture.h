#pragma once
// The library manager on a real store in a fresh home: the base of the library's and the Home
// tab's tests. Subclasses decide whether the manager gets the store's context at set-up.
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

class LibraryFixture : public ::testing::Test {
protected:
    explicit LibraryFixture(bool attachContext) : m_attachContext(attachContext) {}

    void SetUp() override
    {
        auto made = WallpaperData::makeContainer();
        ASSERT_TRUE(made.ok()) << made.error().description.toStdString();
        container = std::move(made.value());
        if (m_attachContext)
            manager.setModelContext(&container->mainContext());
        folder = LibraryFiles::managedWallpapersDirectory().value();
        QDir().mkpath(sources());
    }
    void TearDown() override
    {
        manager.setApplyHandler({});
        manager.setModelContext(nullptr);
    }
    ModelContext& context() { return container->mainContext(); }
    QString sources() const { return home.path() + QStringLiteral("/src"); }
    QString src(const QString& name) const { return sources() + QLatin1Char('/') + name; }
    static void writeFile(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    TempHome home;
    std::unique_ptr<ModelContainer> container;
    QString folder;
    WallpaperManager& manager = WallpaperManager::shared();

private:
    bool m_attachContext;
};
