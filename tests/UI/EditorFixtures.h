/*
 * Builds the wallpapers, layers, projects, view-models and media files the editor tests use. Each
 * layer and project gets a fresh random id. Wallpapers are inserted and saved through the
 * fixture's context(). The same context is handed to every view-model made here, so a save from
 * the editor lands in the same store the test then inspects. Media files are written under src(),
 * and each helper returns the path it wrote.
 */
#pragma once
// The editor's view-model on the real library store in a fresh home, with media made by ffmpeg.
#include "Models/Wallpaper.h"
#include "Models/WallpaperProject.h"
#include "Platform/Store/ModelContainer.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "support/LibraryFixture.h"
#include "support/MediaFixtures.h"

#include <QFileInfo>
#include <QWidget>
#include <gtest/gtest.h>

class EditorTest : public LibraryFixture {
protected:
    EditorTest() : LibraryFixture(true) {}

    // Keeps a picture of a screen when CORVANA_SHOTS_DIR names a folder.
    static void keepShot(QWidget* widget, const QString& name)
    {
        // An unset or empty variable saves nothing; otherwise the grab is written as
        // "<dir>/<name>.png".
        const QString dir = qEnvironmentVariable("CORVANA_SHOTS_DIR");
        if (!dir.isEmpty())
            widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    Wallpaper* addWallpaper(const QString& title, const QUrl& imageURL)
    {
        // A "General" wallpaper with every optional field left empty. EXPECT_TRUE does not stop
        // the test, so the pointer is returned even when the save fails.
        auto* w = new Wallpaper(title, imageURL, QStringLiteral("General"), {}, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
        context().insert(w);
        EXPECT_TRUE(context().save().ok());
        return w;
    }

    // Only Kind::video yields a video layer; any other kind is built as an image layer with the
    // same media fields.
    static EditorLayer media(EditorLayer::Kind kind, const QUrl& url, const QString& name = QStringLiteral("Layer"))
    {
        EditorLayer::Media m;
        m.id = QUuid::createUuid();
        m.url = url;
        m.properties.name = name;
        if (kind == EditorLayer::Kind::video)
            return EditorLayer(EditorLayer::Video{m});
        return EditorLayer(EditorLayer::Image{m});
    }
    static EditorLayer web(const QString& html, const LayerTransform& transform = {})
    {
        EditorLayer::Web w;
        w.id = QUuid::createUuid();
        w.html = html;
        w.transform = transform;
        w.properties.name = QStringLiteral("Web");
        return EditorLayer(w);
    }
    static EditorLayer particle(EffectKind kind, bool visible = true)
    {
        EditorLayer::Particle p;
        p.id = QUuid::createUuid();
        p.config.kind = kind;
        // Any kind other than rain is named "Snow".
        p.properties.name = kind == EffectKind::rain ? QStringLiteral("Rain") : QStringLiteral("Snow");
        p.properties.isVisible = visible;
        return EditorLayer(p);
    }
    static WallpaperProject project(const QString& title, QList<EditorLayer> layers)
    {
        WallpaperProject p;
        p.id = QUuid::createUuid();
        p.title = title;
        // Layers are added in the order given, and tests such as "web first, then video" depend on
        // that order.
        p.duration = 1;
        for (EditorLayer& l : layers)
            p.addLayer(l);
        return p;
    }
    std::shared_ptr<WallpaperEditorViewModel> editor(const WallpaperProject& p, std::optional<QUuid> id = std::nullopt)
    {
        // With no id, the view-model has only the title and asset tiers that SaveTiers checks to
        // find its wallpaper.
        return WallpaperEditorViewModel::create(id, p, &context());
    }
    QString video(const QString& name, int w = 320, int h = 180, double seconds = 0.5)
    {
        const QString path = src(name);
        // Renders at 30 frames per second. A failed render is reported, but the path is still
        // returned.
        EXPECT_TRUE(MediaFixtures::makeTestVideo(path, w, h, 30, seconds));
        return path;
    }
    QString image(const QString& name, const QColor& color = Qt::red, int w = 64, int h = 36)
    {
        const QString path = src(name);
        EXPECT_TRUE(MediaFixtures::makeSolidImage(path, color, w, h));
        return path;
    }
};
