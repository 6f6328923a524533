#pragma once

// Plug-in descriptions: the parameter property entry and its flag word, the plug-in
// information record, the metadata interface and the template that answers it from a
// plug-in's constant tables. Every answer is constant data: safe on any thread.

#include <cstdint>

namespace effects {

// Flag word of a parameter, least significant field first:
// value kind (bits 0-3), scale (4-7), control (8-11), control options (12-15),
// properties (16-23), unit (24-31).
namespace param_flags {

enum value_kind : std::uint32_t { kind_float = 0, kind_int = 1, kind_bool = 2, kind_enum = 3 };
enum scale : std::uint32_t {
    scale_none = 0,
    scale_linear = 1,
    scale_log = 2,        // decades: times and frequencies
    scale_gain = 3,       // gains held as factors
    scale_amount = 4,     // amounts and mixes
    scale_lfo = 5,
    scale_ratio = 6,
};
enum control : std::uint32_t {
    control_none = 0,
    control_knob = 1,
    control_fader = 2,
    control_toggle = 3,
    control_selector = 4,
    control_button = 6,   // momentary
    control_meter = 7,
    control_light = 8,
};
enum unit : std::uint32_t {
    unit_none = 0,
    unit_gain = 1,
    unit_coefficient = 2,
    unit_hz = 3,
    unit_seconds = 4,
    unit_milliseconds = 5,
    unit_cents = 6,
    unit_semitones = 7,
    unit_bpm = 8,
    unit_degrees = 9,
    unit_note = 0x0A,
    unit_lookahead = 0x0C,
    unit_threshold = 0x0E,
    unit_host_bpm = 0x18,
    unit_eq_gain_scale = 0x40,
    unit_rotor_speed = 0x4B,
    unit_balance = 0x62,
};

constexpr std::uint32_t make(std::uint32_t kind, std::uint32_t scale, std::uint32_t control, std::uint32_t options,
                             std::uint32_t properties, std::uint32_t unit) noexcept
{
    return (unit << 24) | (properties << 16) | (options << 12) | (control << 8) | (scale << 4) | kind;
}

constexpr std::uint32_t kind_of(std::uint32_t flags) noexcept { return flags & 0xF; }
constexpr std::uint32_t scale_of(std::uint32_t flags) noexcept { return (flags >> 4) & 0xF; }
constexpr std::uint32_t control_of(std::uint32_t flags) noexcept { return (flags >> 8) & 0xF; }
constexpr std::uint32_t options_of(std::uint32_t flags) noexcept { return (flags >> 12) & 0xF; }
constexpr std::uint32_t properties_of(std::uint32_t flags) noexcept { return (flags >> 16) & 0xFF; }
constexpr std::uint32_t unit_of(std::uint32_t flags) noexcept { return flags >> 24; }

} // namespace param_flags

// One parameter. A table ends with an entry whose every field is zero or null.
struct parameter_properties {
    float def_value;
    float min;
    float max;
    float step;          // 0 continuous; otherwise positions across the range or an increment
    std::uint32_t flags; // param_flags::make(...)
    const char* const* choices;  // (max - min + 1) value names, or null
    const char* short_name;
    const char* name;
};

struct plugin_info_record {
    std::uint32_t unique_id;
    const char* label;
    const char* name;
    const char* maker;
    const char* copyright;
    const char* plugin_type;
};

// Command of a plug-in's command list (name, label, description); a list ends with nulls.
struct plugin_command_info {
    const char* name;
    const char* label;
    const char* description;
};

class table_metadata_iface;

class plugin_metadata_iface {
public:
    virtual const char* get_name() const = 0;
    virtual const char* get_id() const = 0;
    virtual const char* get_label() const = 0;
    virtual int get_param_count() const = 0;
    virtual int get_input_count() const = 0;
    virtual int get_output_count() const = 0;
    virtual int get_inputs_optional() const = 0;
    virtual int get_outputs_optional() const = 0;
    virtual bool is_rt_capable() const = 0;
    virtual bool get_midi() const = 0;
    virtual bool requires_midi() const = 0;
    virtual bool requires_instance_access() const = 0;
    virtual int get_param_port_offset() const = 0;
    virtual const plugin_command_info* get_commands() const { return nullptr; }
    // Index 0 .. get_param_count(); the count itself gives the terminating entry.
    virtual const parameter_properties* get_param_props(int param_no) const = 0;
    virtual const char* const* get_port_names() const = 0;
    virtual const plugin_info_record& get_plugin_info() const = 0;
    virtual bool is_cv(int param_no) const = 0;
    virtual bool is_noisy(int param_no) const = 0;
    virtual const table_metadata_iface* get_table_metadata_iface(const char* /*key*/) const { return nullptr; }
    virtual bool get_simulate_stereo_input() const = 0;
    virtual bool sends_live_updates() const = 0;
    virtual ~plugin_metadata_iface() = default;
};

// Answers the metadata interface from plug-in M's constants: M supplies impl_get_name,
// impl_get_id, impl_get_label, param_count, in_count, out_count, support_midi and
// require_midi; its three tables are defined as specialisations of the members below.
template <class M>
class plugin_metadata : public plugin_metadata_iface {
public:
    static const parameter_properties param_props[];
    static const char* const port_names[];
    static const plugin_info_record plugin_info;

    const char* get_name() const override { return M::impl_get_name(); }
    const char* get_id() const override { return M::impl_get_id(); }
    const char* get_label() const override { return M::impl_get_label(); }
    int get_param_count() const override { return M::param_count; }
    int get_input_count() const override { return M::in_count; }
    int get_output_count() const override { return M::out_count; }
    int get_inputs_optional() const override { return 0; }
    int get_outputs_optional() const override { return 0; }
    bool is_rt_capable() const override { return true; }
    bool get_midi() const override { return M::support_midi; }
    bool requires_midi() const override { return M::require_midi; }
    bool requires_instance_access() const override { return false; }
    int get_param_port_offset() const override { return M::in_count + M::out_count; }
    const parameter_properties* get_param_props(int param_no) const override { return &param_props[param_no]; }
    const char* const* get_port_names() const override { return port_names; }
    const plugin_info_record& get_plugin_info() const override { return plugin_info; }
    bool is_cv(int) const override { return true; }
    bool is_noisy(int) const override { return false; }
    bool get_simulate_stereo_input() const override { return true; }
    bool sends_live_updates() const override { return true; }
};

} // namespace effects
