#pragma once

namespace tavoui
{
    // True once after each change of the display set (and on the first call); message thread
    bool displaysChanged();
}
