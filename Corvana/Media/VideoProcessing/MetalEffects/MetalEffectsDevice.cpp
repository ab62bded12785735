/*
 * Holds the one graphics device and command queue for the process, created on the first call to
 * shared(). It also holds an atomic switch that renderers read when they build their pipelines.
 */
#include "MetalEffectsDevice.h"

#include "Platform/GL/GLDevice.h"
#include "Utilities/AppLog.h"

#include <atomic>

namespace {
// Atomic, so it can be set from any thread; it starts on.
std::atomic<bool> gpuSimulation{true};
}

MetalEffectsDevice& MetalEffectsDevice::shared()
{
    static MetalEffectsDevice* instance = new MetalEffectsDevice; // never released
    return *instance;
}

MetalEffectsDevice::MetalEffectsDevice()
{
    m_device = GLDevice::systemDefault();
    // With no device there is no queue either, and each renderer returns before drawing.
    if (!m_device) {
        AppLog::metal.error("No system default Metal device available; effect layers will not render");
        return;
    }
    m_commandQueue = m_device->makeCommandQueue();
    if (!m_commandQueue)
        AppLog::metal.error("Metal device acquired but command queue creation failed");
}

void MetalEffectsDevice::setGPUSimulationEnabled(bool enabled)
{
    // Only pipelines built afterwards see the change; renderers that have already built keep their
    // choice.
    gpuSimulation = enabled;
}

bool MetalEffectsDevice::gpuSimulationEnabled()
{
    return gpuSimulation;
}
