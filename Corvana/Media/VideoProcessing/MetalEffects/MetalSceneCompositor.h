#pragma once
// On Linux: plain data over an OpenGL device (Platform/GL); nothing draws with it yet.
#include <QList>
#include <QRectF>
#include <memory>

class GLDevice;
class GLCommandQueue;

// A frame tap added to a player's current item; compared by identity.
class SceneVideoOutput {
public:
    virtual ~SceneVideoOutput() = default;
};

// The player side the scene compositor reads from: its current item and the taps on it.
class ScenePlayer {
public:
    virtual ~ScenePlayer() = default;
    virtual bool hasCurrentItem() const = 0;
    virtual QList<std::shared_ptr<SceneVideoOutput>> currentItemOutputs() const = 0;
    virtual void removeOutputFromCurrentItem(const std::shared_ptr<SceneVideoOutput>& output) = 0;
};

// A texture the compositor holds; released with it.
struct SceneTexture {
    int width = 0;
    int height = 0;
};

// Turns wrapped video frames into textures; flushing lets go of the ones no longer used.
class SceneTextureCache {
public:
    virtual ~SceneTextureCache() = default;
    virtual void flush() = 0;
};

// One textured layer of a scene: where it lies in normalised scene coordinates, its opacity and
// stacking order, and whether its texture is stored upside down.
struct SceneLayer {
    std::shared_ptr<SceneTexture> texture;
    QRectF normalizedFrame;
    float opacity = 1;
    int zIndex = 0;
    bool flipY = false;
};

// The state of a compositor of textured layers over a player's video frame. Only its data and
// the letting go of a player are in use: nothing builds scenes with it yet.
class MetalSceneCompositor {
public:
    enum class PixelFormat { bgra8Unorm, rgba16Float };

    MetalSceneCompositor() = default;
    // Releasing detaches, flushes the texture cache once more and drops everything held.
    ~MetalSceneCompositor();
    MetalSceneCompositor(const MetalSceneCompositor&) = delete;
    MetalSceneCompositor& operator=(const MetalSceneCompositor&) = delete;

    // Takes this compositor's output off the player's current item (when it is still there), forgets
    // the player, the output and the current video texture, and flushes the texture cache.
    void detach();

    GLDevice* device = nullptr;
    GLCommandQueue* commandQueue = nullptr;
    std::shared_ptr<void> compositePipeline;
    std::shared_ptr<void> presentPipeline;
    PixelFormat presentPixelFormat = PixelFormat::bgra8Unorm;
    PixelFormat sceneColorPixelFormat = PixelFormat::rgba16Float;
    std::shared_ptr<SceneTexture> sceneColorTexture;
    std::shared_ptr<SceneTexture> baseTexture;
    bool baseFlipY = false;
    QList<SceneLayer> layers;
    std::weak_ptr<ScenePlayer> attachedPlayer;
    std::shared_ptr<SceneVideoOutput> videoOutput;
    std::shared_ptr<SceneTextureCache> textureCache;
    std::shared_ptr<SceneTexture> currentVideoCVTexture;
};
