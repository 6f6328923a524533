#pragma once

// The addresses of the effect's 29 parameters, shared by the kernel, the audio unit,
// its parameter tree, the controller mapping, the presets and the editor panel.

#include "platform/audio/AudioTypes.h"

enum KOVParameterAddress : AUParameterAddress {
    kDisplayContrast = 0,
    kBypass = 1,
    kVolumeIn = 2,
    kVolumeOut = 3,
    kFinalLimiter = 4,
    kFrequencySplitLP = 5,
    kFrequencySplitHP = 6,
    kChorusDepth = 7,
    kChorusDelay = 8,
    kChorusFeedback = 9,
    kChorusCross = 10,
    kChorusPanning = 11,
    kChorusLFOFrequency = 12,
    kChorusLFORandom = 13,
    kChorusLFOType = 14,
    kChorusLFOStereo = 15,
    kChorusDryWet = 16,
    kFrequencySplitLPController = 17,
    kFrequencySplitHPController = 18,
    kChorusDepthController = 19,
    kChorusDelayController = 20,
    kChorusFeedbackController = 21,
    kChorusCrossController = 22,
    kChorusPanningController = 23,
    kChorusLFOFrequencyController = 24,
    kChorusLFORandomController = 25,
    kChorusLFOTypeController = 26,
    kChorusLFOStereoController = 27,
    kChorusDryWetController = 28,
};

inline constexpr AUParameterAddress kKOVParameterCount = 29;

// The switches (bypass, output limiter) are on from one half upwards: what they do
// and the text they show take this one threshold.
inline constexpr bool isSwitchedOn(AUValue value) { return value >= 0.5f; }
