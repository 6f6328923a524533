#pragma once

// The effect-module interface and the framework template every module derives from.
// audio_module<M> joins plug-in M's metadata with the interface, owns the port pointer
// arrays, gives every operation a default body and implements process_slice: the
// validating driver that checks the inputs, runs the module's process in runs of at
// most 256 samples and checks what came out.
// Render thread: process_slice and process. Everything else belongs to the owner's
// set-up thread and must not overlap a process_slice call.

#include "audio/DenormalGuard.h"
#include "audio/vesk/src/plugin_metadata.h"
#include "audio/vesk/src/primitives.h"

#include "platform/foundation/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace effects {

// A stereo phase knob's step: one degree of the LFO's cycle.
inline constexpr float one_degree = 0.0027777778f;

// Interfaces the framework names and passes; nothing here calls into them.
class send_configure_iface {
public:
    virtual ~send_configure_iface() = default;
};
class send_updates_iface {
public:
    virtual ~send_updates_iface() = default;
};
class progress_report_iface {
public:
    virtual ~progress_report_iface() = default;
};
class line_graph_iface {
public:
    virtual ~line_graph_iface() = default;
};
class phase_graph_iface {
public:
    virtual ~phase_graph_iface() = default;
};

class audio_module_iface {
public:
    virtual void note_on(int channel, int note, int velocity) = 0;
    virtual void note_off(int channel, int note, int velocity) = 0;
    virtual void program_change(int channel, int program) = 0;
    virtual void control_change(int channel, int controller, int value) = 0;
    virtual void pitch_bend(int channel, int value) = 0;
    virtual void channel_pressure(int channel, int value) = 0;
    virtual void params_changed() = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void set_sample_rate(std::uint32_t sr) = 0;
    virtual void execute(int cmd_no) = 0;
    virtual char* configure(const char* key, const char* value) = 0;
    virtual void send_configures(send_configure_iface* sci) = 0;
    virtual int send_status_updates(send_updates_iface* sui, int last_serial) = 0;
    virtual void params_reset() = 0;
    virtual void post_instantiate(std::uint32_t sr) = 0;
    virtual void get_port_arrays(float**& ins_ptrs, float**& outs_ptrs, float**& params_ptrs) = 0;
    virtual const plugin_metadata_iface* get_metadata_iface() const = 0;
    virtual void set_progress_report_iface(progress_report_iface* iface) = 0;
    // Samples [offset, end) of the port buffers; returns the mask of valid outputs.
    virtual std::uint32_t process_slice(std::uint32_t offset, std::uint32_t end) = 0;
    virtual std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                                  std::uint32_t outputs_mask) = 0;
    virtual char* message_run(const void* valid_ports, void* output_ports) = 0;
    virtual const line_graph_iface* get_line_graph_iface() const = 0;
    virtual const phase_graph_iface* get_phase_graph_iface() const = 0;
    virtual ~audio_module_iface() = default;
};

template <class Metadata>
class audio_module : public Metadata, public audio_module_iface {
public:
    static constexpr int in_count = Metadata::in_count;
    static constexpr int out_count = Metadata::out_count;
    static constexpr int param_count = Metadata::param_count;
    static constexpr std::uint32_t run_length = 256;
    // Largest accepted sample magnitude; the limit itself passes.
    static constexpr float questionable_limit = 4294967296.f;

    float* ins[in_count] = {};
    float* outs[out_count] = {};
    float* params[param_count] = {};
    bool questionable_data_reported_in = false;
    bool questionable_data_reported_out = false;
    progress_report_iface* progress_report = nullptr;

    audio_module() = default;
    audio_module(const audio_module&) = delete;
    audio_module& operator=(const audio_module&) = delete;
    ~audio_module() override = default;

    void note_on(int, int, int) override {}
    void note_off(int, int, int) override {}
    void program_change(int, int) override {}
    void control_change(int, int, int) override {}
    void pitch_bend(int, int) override {}
    void channel_pressure(int, int) override {}
    void params_changed() override {}
    void activate() override {}
    void deactivate() override {}
    void set_sample_rate(std::uint32_t) override {}
    void execute(int) override {}
    char* configure(const char*, const char*) override { return nullptr; }
    void send_configures(send_configure_iface*) override {}
    int send_status_updates(send_updates_iface*, int last_serial) override { return last_serial; }
    void params_reset() override {}
    void post_instantiate(std::uint32_t) override {}
    char* message_run(const void*, void*) override
    {
        platform::Console::write("ERROR: message run not implemented\n", platform::Console::Stream::Error);
        return nullptr;
    }
    void get_port_arrays(float**& ins_ptrs, float**& outs_ptrs, float**& params_ptrs) override
    {
        ins_ptrs = ins;
        outs_ptrs = outs;
        params_ptrs = params;
    }
    const plugin_metadata_iface* get_metadata_iface() const override { return this; }
    void set_progress_report_iface(progress_report_iface* iface) override { progress_report = iface; }
    const line_graph_iface* get_line_graph_iface() const override { return dynamic_cast<const line_graph_iface*>(this); }
    const phase_graph_iface* get_phase_graph_iface() const override
    {
        return dynamic_cast<const phase_graph_iface*>(this);
    }

    // The parameter table's defaults into a module's cells, in table order: the one
    // source of every module's defaults.
    static void table_defaults(float (&cells)[param_count]) noexcept
    {
        for (int i = 0; i < param_count; ++i)
            cells[i] = Metadata::param_props[i].def_value;
    }

    // Stores a setting through its cell, clamped to its range in the parameter table;
    // non-finite values, unknown indices and unbound cells are refused (returns false).
    // Takes effect at params_changed.
    bool set_param(int index, float value) noexcept
    {
        if (index < 0 || index >= param_count || !params[index] || !std::isfinite(value))
            return false;
        const parameter_properties& p = Metadata::param_props[index];
        *params[index] = std::clamp(value, p.min, p.max);
        return true;
    }
    float get_param(int index) const noexcept
    {
        return index >= 0 && index < param_count && params[index] ? *params[index] : 0.f;
    }

    // A slot or count setting as an integer within its table range: truncated (or
    // rounded to nearest), NaN gives the minimum.
    int int_param(int index, bool rounded = false) const noexcept
    {
        const parameter_properties& p = Metadata::param_props[index];
        const float v = params[index] ? *params[index] : p.def_value;
        return dsp::trunc_clamp(rounded ? std::nearbyint(v) : v, std::int32_t(p.min), std::int32_t(p.max));
    }

    // A choice as the integer it truncates to, not bound to the table's range, so
    // that a value outside the choices reaches the owner's fallback; NaN and values
    // beyond the integers give -1, which no choice has.
    int choice_param(int index) const noexcept
    {
        const float v = params[index] ? *params[index] : Metadata::param_props[index].def_value;
        return v > -2147483648.f && v < 2147483648.f ? int(v) : -1;
    }

    // A continuous setting that divides or indexes, kept within its table range; NaN
    // gives the minimum.
    float float_param(int index) const noexcept
    {
        const parameter_properties& p = Metadata::param_props[index];
        const float v = params[index] ? *params[index] : p.def_value;
        return v > p.min ? (v < p.max ? v : p.max) : p.min;
    }

    // Clears the outputs whose bit is clear in mask over [offset, offset + count).
    void zero_by_mask(std::uint32_t mask, std::uint32_t offset, std::uint32_t count) noexcept
    {
        for (int i = 0; i < out_count; ++i)
            if (!(mask & (1u << i)))
                dsp::zero(outs[i] + offset, count);
    }

    // Bad input (non-finite or beyond 2^32 on any connected input) silences the whole
    // call; a bad reported output is silenced over the call. Each direction warns once
    // per instance. The console takes the text off the render thread without blocking.
    // Subnormal numbers count as zero within the call.
    std::uint32_t process_slice(std::uint32_t offset, std::uint32_t end) override
    {
        DenormalGuard denormals;
        bool bad_input = false;
        for (int i = 0; i < in_count; ++i) {
            if (!ins[i])
                continue;
            float bad_value = 0.f;
            if (find_questionable(ins[i], offset, end, bad_value)) {
                bad_input = true;
                if (!questionable_data_reported_in) {
                    platform::Console::errorPrintf("Warning: Plugin %s got questionable value %f on its input %d\n",
                                                   this->get_name(), double(bad_value), i);
                    questionable_data_reported_in = true;
                }
            }
        }

        std::uint32_t out_mask = 0;
        for (std::uint32_t pos = offset; pos < end;) {
            const std::uint32_t run_end = end - pos > run_length ? pos + run_length : end;
            const std::uint32_t n = run_end - pos;
            const std::uint32_t run_mask = bad_input ? 0u : process(pos, n, ~0u, ~0u);
            out_mask |= run_mask;
            zero_by_mask(run_mask, pos, n);
            pos = run_end;
        }

        for (int i = 0; i < out_count; ++i) {
            if (!(out_mask & (1u << i)))
                continue;
            float bad_value = 0.f;
            if (find_questionable(outs[i], offset, end, bad_value)) {
                if (!questionable_data_reported_out) {
                    platform::Console::errorPrintf(
                        "Warning: Plugin %s generated questionable value %f on its output %d - this is most likely a "
                        "bug in the plugin!\n",
                        this->get_name(), double(bad_value), i);
                    questionable_data_reported_out = true;
                }
                dsp::zero(outs[i] + offset, end > offset ? end - offset : 0u);
            }
        }
        return out_mask;
    }

private:
    // True when [offset, end) holds a non-finite sample or one beyond the limit; the last
    // such value goes to `last`.
    static bool find_questionable(const float* data, std::uint32_t offset, std::uint32_t end, float& last) noexcept
    {
        bool found = false;
        for (std::uint32_t i = offset; i < end; ++i) {
            const float x = data[i];
            if (!(std::fabs(x) <= questionable_limit)) {  // NaN fails the comparison too
                last = x;
                found = true;
            }
        }
        return found;
    }
};

} // namespace effects
