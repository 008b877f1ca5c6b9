// For tests that reach the layer's windows: unattended for the life of a scope (no window
// anywhere, every question takes its default answer), as it was again afterwards.
#pragma once
#include "vexil/os/window.h"

namespace test_window {

class UnattendedScope {
  public:
    UnattendedScope() : was_(VOs::IsUnattended()) { VOs::SetUnattended(true); }
    ~UnattendedScope() { VOs::SetUnattended(was_); }
    UnattendedScope(const UnattendedScope&) = delete;
    UnattendedScope& operator=(const UnattendedScope&) = delete;

  private:
    bool was_;
};

}  // namespace test_window
