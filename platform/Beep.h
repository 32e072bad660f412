#pragma once
// The refusal sound. Models call beep(); the program installs the sound of its
// window system, so models need no widgets.

#include <functional>

namespace Beep {

void beep();
// Replaces what beep() does; none makes it silent.
void setHandler(std::function<void()> handler);

} // namespace Beep
