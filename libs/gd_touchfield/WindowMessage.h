#pragma once

#include <gd_networking/OSCMessage.h>

namespace gd_touchfield
{

/** "/window": asks one plug-in instance to show (0) or hide (1) its editor window. */
class WindowMessage : public gd_networking::OSCMessage
{
public:
    static constexpr const char* addressText = "/window";
    static constexpr int show = 0;
    static constexpr int hide = 1;

    explicit WindowMessage (int window);

    int getWindow() const noexcept    { return window; }

    /** Exact match; the first argument an int32 of 0 or 1; further arguments are dropped. */
    static std::optional<WindowMessage> fromOSCMessage (const gd_networking::OSCMessage& message);

private:
    int window = show;
};

} // namespace gd_touchfield
