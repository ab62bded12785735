#pragma once
// On Linux: the shared OpenGL context (Platform/GL/GLDevice) and its command queue.
#include <memory>

class GLDevice;
class GLCommandQueue;

// The one graphics device and queue of every particle renderer, probed on first use (main thread)
// and kept for the life of the process.
class MetalEffectsDevice {
public:
    static MetalEffectsDevice& shared();

    // The system's OpenGL device, or null when none can be used.
    GLDevice* device() const { return m_device.get(); }
    // An off-screen context sharing objects with every view's, or null.
    GLCommandQueue* commandQueue() const { return m_commandQueue.get(); }

    // Whether renderers may move particles on the graphics processor (a compute function) where
    // their context allows it; otherwise, and where it does not, the processor runs the same rules.
    // Read by each renderer when it builds its pipelines. On by default.
    static void setGPUSimulationEnabled(bool enabled);
    static bool gpuSimulationEnabled();

private:
    MetalEffectsDevice();
    std::shared_ptr<GLDevice> m_device;
    std::unique_ptr<GLCommandQueue> m_commandQueue;
};
