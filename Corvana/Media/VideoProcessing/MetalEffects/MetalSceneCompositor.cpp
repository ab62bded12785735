/*
 * Lets go of a player's frame tap; the destructor detaches first, then flushes the cache again.
 */
#include "MetalSceneCompositor.h"

MetalSceneCompositor::~MetalSceneCompositor()
{
    detach();
    if (textureCache)
        textureCache->flush();
}

void MetalSceneCompositor::detach()
{
    if (videoOutput) {
        // The player is held weakly: when it is gone or has no current item, nothing is removed,
        // but the output is still forgotten.
        if (const std::shared_ptr<ScenePlayer> player = attachedPlayer.lock(); player && player->hasCurrentItem()) {
            for (const auto& output : player->currentItemOutputs())
                if (output == videoOutput) {
                    player->removeOutputFromCurrentItem(videoOutput);
                    break;
                }
        }
    }
    videoOutput.reset();
    attachedPlayer.reset();
    currentVideoCVTexture.reset();
    if (textureCache)
        textureCache->flush();
}
