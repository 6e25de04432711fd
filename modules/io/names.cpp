/*
 * Checks whether a name from a user's file may become part of an output file name, and writes
 * control characters as \xNN so that messages stay on one line.
 */
#include "names.h"

#include <algorithm>
#include <cstdio>

namespace io {

namespace {

bool is_control(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string name_problem(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  if (name.find_first_of("/\\") != std::string::npos) return "it holds a path separator";
  if (std::any_of(name.begin(), name.end(), is_control)) return "it holds a control character";
  // Checked after the empty case, so name[0] exists.
  if (name[0] == '-') return "it starts with '-' and would read as an option";
  return "";
}

std::string printable_name(const std::string& name) {
  std::string text;
  for (char c : name) {
    if (!is_control(c)) {
      text += c;
      continue;
    }
    // "\x" plus two hex digits plus the terminator: a tab, byte 0x09, becomes \x09.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
    text += escaped;
  }
  return text;
}

}  // namespace io
