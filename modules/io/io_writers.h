// Writing a file whole or not at all, the plain writers of matrices and
// vectors (tab-separated, %g with six significant digits), and the check of
// the output location. Each writer returns 1, after a message naming the file
// and the reason, when the file cannot be created or a write or the closing
// fails (and counts it, see io::output_failures); 0 otherwise. The result
// tables on a run's bins are written by the outputs modules through write_file.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

namespace io {

/// Writes a number of a result file as the stream is set (%g with six
/// significant digits by default), or "N/A" when it is not finite: no table
/// holds nan or inf, which readers of tables do not take for numbers.
void write_number(std::ostream& out, double value);

/// The same as text, `format` being printf's for one double ("%g", "%.15g").
std::string number_text(double value, const char* format = "%g");

/// The file that says a run wrote every result: `path` is removed before the
/// run's first file is written (by write_file), and write_completion_marker
/// writes it at the end. Until set, write_file removes nothing.
void set_completion_marker(const std::string& path);

/// Writes the marker set by set_completion_marker with `text`, when no write
/// of the run failed; returns what write_file returns (1 also after a failed
/// write, which has been reported).
int write_completion_marker(const std::string& text);

/// Creates outputFile and lets `write` fill it; the file appears under its
/// name only once it is complete.
int write_file(const std::string& outputFile, const std::function<void(std::ostream&)>& write);

/// One line per row, every element followed by a tab.
int write_dense_matrix(std::string outputFile, const gsl_matrix* X);

/// One value per line.
int write_vector(std::string outputFile, const gsl_vector* x);

/// Checks, before any work, that files named outputPrefix + "..." can be
/// created: the directory part of the prefix (up to the last '/'; "." when
/// there is none) must be a directory in which a file can be created, which is
/// tried with a temporary file that is removed again. Creates no directory.
/// Returns 1 after a message naming the directory and the reason, else 0.
int check_output_prefix(const std::string& outputPrefix);

/// Writes `text` as the whole content of outputFile; reports and returns 1
/// when the file cannot be created or written completely.
int write_text(std::string outputFile, const std::string& text);

}  // namespace io
