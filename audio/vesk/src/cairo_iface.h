#pragma once

namespace effects {

// Drawing context handed to the modules' display operations. The library only sets
// colours and line widths through it; the editor supplies an implementation.
class cairo_iface {
public:
    virtual void set_source_rgba(float r, float g, float b, float a = 1.f) = 0;
    virtual void set_line_width(float width) = 0;
    virtual ~cairo_iface() = default;
};

} // namespace effects
