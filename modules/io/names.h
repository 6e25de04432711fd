// The rule for names taken from users' files (task aliases of a tree file):
// they become parts of output file names, so a name that could climb out of
// the output folder, hide in a listing or read as an option is refused.
#pragma once

#include <string>

namespace io {

/// Why `name` cannot be part of a file name, or "" when it can. Refused: the
/// empty name, "." and "..", a path separator ('/' or '\'), a control
/// character (below 0x20, or 0x7f) and a leading '-'.
std::string name_problem(const std::string& name);

/// `name` with every control character written as \xNN, fit for a one-line
/// message.
std::string printable_name(const std::string& name);

}  // namespace io
