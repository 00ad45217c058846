// Platform suffixes and program names, in one place: file names and protocol
// texts that carry a library suffix, an architecture or a program name use these.
#pragma once

namespace platform {

inline constexpr char kSharedLibrarySuffix[] = ".so";     // run-time libraries
inline constexpr char kArchitectureText[] = "linux-x64";  // platform text in names and records
inline constexpr char kProgramSuffix[] = "";              // executables have none
inline constexpr char kPythonProgram[] = "python3";       // looked up on PATH

}  // namespace platform
