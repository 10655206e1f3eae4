// The answer a window's navigation rules give for one address: what the window shell needs to
// know of the program's navigation policy, without the policy itself (core/navigation.h).
#pragma once

namespace solvane {

/// What a window does with a URL it is about to load or open.
enum class Decision { Allow, SignIn, OpenOutside, Block };

}  // namespace solvane
