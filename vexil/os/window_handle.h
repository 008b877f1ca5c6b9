// A window of the system, or a control of a dialog (window.h); null is none. One type for
// every part of the layer that speaks of windows.
#pragma once

namespace VOs {

struct WindowObject;
using WindowHandle = WindowObject*;

}  // namespace VOs
