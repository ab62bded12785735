#pragma once
#include "Models/AutomationRule.h"

// Pauses playback while chosen applications are in front.
class AutomationManager {
public:
    // One automation rule as stored in the settings.
    using Rule = AutomationRule;
};
