#pragma once

#include "platform/audio/AudioOutputDevice.h"

#include <stop_token>

// Opens a stream on the sound server as the device does (see SoundServerStream), for
// code that stands between the device and that stream without naming its class.
AudioOutputDevice::OpenedStream openSoundServerStream(const AudioOutputDevice::StreamRequest& request,
                                                      std::stop_token cancel);
