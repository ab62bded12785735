/*
 * Hosts one EffectMetalView sized to this widget and lets pointer input pass through. The
 * configuration is kept here and copied into the view's renderer at construction and on each
 * setConfig.
 */
#include "EffectMTKView.h"

#include "Media/VideoProcessing/MetalEffects/EffectMetalView.h"

EffectMTKView::EffectMTKView(std::optional<ParticleConfig> config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_view = new EffectMetalView(this);
    m_view->renderer().config = m_config;
    m_view->followParentSize();
}

void EffectMTKView::setConfig(std::optional<ParticleConfig> config)
{
    m_config = std::move(config);
    m_view->renderer().config = m_config;
}
