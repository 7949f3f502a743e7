// Which side of the platform layer this build has. Behaviour that differs
// between the sides belongs behind a platform call; this is for the few
// places whose expectations differ, such as tests of rules that only one
// side can hold (POSIX matching rules, Windows send semantics).
#pragma once

namespace quillow {

#ifdef _WIN32
inline constexpr bool kHostIsWindows = true;
#else
inline constexpr bool kHostIsWindows = false;
#endif

}  // namespace quillow
