// Platform suffixes and program names, in one place: where the specification
// says ".dll", "win-x64", ".exe" or "python", code uses these instead.
#pragma once

namespace platform {

inline constexpr char kSharedLibrarySuffix[] = ".so";     // run-time libraries
inline constexpr char kArchitectureText[] = "linux-x64";  // platform text in names and records
inline constexpr char kProgramSuffix[] = "";              // executables have none
inline constexpr char kPythonProgram[] = "python3";       // looked up on PATH

}  // namespace platform
