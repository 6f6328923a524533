#pragma once

// The reference the speed goals are measured against: libsox's "flanger" effect, driven
// through its effects API on one stereo block. Only built where libsox is found.

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sox.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace bench {

// libsox's flanger with the module's default sound: 0.2 ms delay, 2 ms depth, 80 %
// regeneration, 50 % wet (as wet 0.5 to dry 1), 0.1 Hz sine, 25 % (90 degree) phase.
class SoxFlanger {
public:
    explicit SoxFlanger(std::size_t frames, double rate) : frames_(frames)
    {
        if (sox_init() != SOX_SUCCESS)
            return;
        initialised_ = true;
        const sox_effect_handler_t* handler = sox_find_effect("flanger");
        if (!handler)
            return;
        // A multi-channel effect sees both channels interleaved; otherwise one flow per channel.
        const bool multiChannel = (handler->flags & SOX_EFF_MCHAN) != 0;
        flows_ = multiChannel ? 1 : 2;
        channelsPerFlow_ = multiChannel ? 2 : 1;
        for (int f = 0; f < flows_; ++f) {
            sox_effect_t* effect = sox_create_effect(handler);
            char delay[] = "0.2", depth[] = "2", regen[] = "80", width[] = "50", speed[] = "0.1", shape[] = "sine",
                 phase[] = "25", interp[] = "linear";
            char* args[] = {delay, depth, regen, width, speed, shape, phase, interp};
            if (sox_effect_options(effect, 8, args) != SOX_SUCCESS) {
                free(effect);
                return;
            }
            sox_signalinfo_t signal{};
            signal.rate = rate;
            signal.channels = unsigned(channelsPerFlow_);
            signal.precision = 32;
            effect->in_signal = signal;
            effect->out_signal = signal;
            if (effect->handler.start && effect->handler.start(effect) != SOX_SUCCESS) {
                free(effect);
                return;
            }
            effects_[f] = effect;
        }
        ready_ = true;
    }

    ~SoxFlanger()
    {
        for (sox_effect_t* effect : effects_) {
            if (!effect)
                continue;
            if (effect->handler.stop)
                effect->handler.stop(effect);
            if (effect->handler.kill)
                effect->handler.kill(effect);
            free(effect->priv);
            free(effect);
        }
        if (initialised_)
            sox_quit();
    }

    bool ready() const { return ready_; }

    // The signal in libsox's sample format, laid out per flow.
    void load(const bench::StereoNoise& signal)
    {
        input_.assign(frames_ * 2, 0);
        output_.assign(input_.size(), 0);
        for (std::size_t i = 0; i < frames_; ++i) {
            const sox_sample_t l = sox_sample_t(std::lrint(double(signal.left[i]) * 2147483647.0));
            const sox_sample_t r = sox_sample_t(std::lrint(double(signal.right[i]) * 2147483647.0));
            if (flows_ == 1) {
                input_[2 * i] = l;
                input_[2 * i + 1] = r;
            } else {
                input_[i] = l;
                input_[frames_ + i] = r;
            }
        }
    }

    void run()
    {
        const std::size_t perFlow = frames_ * std::size_t(channelsPerFlow_);
        for (int f = 0; f < flows_; ++f) {
            std::size_t in = perFlow, out = perFlow;
            effects_[f]->handler.flow(effects_[f], input_.data() + f * perFlow, output_.data() + f * perFlow, &in,
                                      &out);
        }
        benchmark::DoNotOptimize(output_.data());
    }

private:
    std::size_t frames_;
    bool initialised_ = false;
    bool ready_ = false;
    int flows_ = 0;
    int channelsPerFlow_ = 0;
    sox_effect_t* effects_[2] = {nullptr, nullptr};
    std::vector<sox_sample_t> input_, output_;
};

} // namespace bench
