/*
 * Gives each still-picture test a fresh store attached to the shared wallpaper manager, the
 * managed wallpapers folder, the primary screen's display id and the bytes of a 32x32 blue PNG
 * that remote tests serve over HTTP. SetUp makes the container before handing its main context to
 * the manager. TearDown detaches that context, because the manager is a process-wide singleton
 * that outlives the fixture's container.
 */
#pragma once
// The library manager on a real store, with the primary display's id and a small PNG.
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "Utilities/ScreenManager.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

class StillPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = WallpaperData::makeContainer();
        ASSERT_TRUE(made.ok());
        container = std::move(made.value());
        manager.setModelContext(&container->mainContext());
        folder = LibraryFiles::managedWallpapersDirectory().value();
        // Asserts that a screen exists before the primary screen is dereferenced below.
        ASSERT_FALSE(QGuiApplication::screens().isEmpty());
        id = displayId(*QGuiApplication::primaryScreen());
        QImage png(32, 32, QImage::Format_RGB32);
        png.fill(Qt::blue);
        QBuffer buffer(&pngBytes);
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
    }
    void TearDown() override { manager.setModelContext(nullptr); }
    // What the library's folder holds.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

    TempHome home;
    std::unique_ptr<ModelContainer> container;
    WallpaperManager& manager = WallpaperManager::shared();
    QString folder;
    QString id;
    QByteArray pngBytes;
};

