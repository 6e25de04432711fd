// The result files of a program as a list: each program's outputs module
// holds its own, names every file from it and prints it for --list-outputs.
// And the table formats both programs write on a run's bins.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "pairwise.h"
#include "run.h"

namespace outputs {

/// One result file a program may write. `file` may hold the placeholders
/// {first} and {second} (the two cell types of a pair file) and {alias} (a
/// tree node); `written` is "always" or the long option (with the value, when
/// one value asks for it) that asks for it.
struct OutputFile {
  const char* key;
  const char* file;
  const char* kind;  // bin table, compartment table, pair table, vector, factor, log
  const char* written;
};

/// The file a run writes last, once every other result file is written
/// (removed before the first): results of the prefix without it are those of
/// a run that failed or was stopped while writing, maybe mixed with an
/// earlier run's. Both programs list it.
const OutputFile kCompletionMarker = {"complete", "run_complete.txt", "marker", "always"};

/// The file of `key` in `list` with its placeholders replaced, each
/// {name} by the value given for it. Throws std::out_of_range for a key the
/// list lacks: that is a fault of the program, not of its input.
std::string file_name(const std::vector<OutputFile>& list, const std::string& key,
                      const std::vector<std::pair<std::string, std::string>>& values = {});

// Every writer below writes through io::write_file and returns its status.
// Every line starts with the bin's chromosome, start and end (start + the bin
// size), tab-separated; numbers are written as %g with six significant digits.

/// Bin table: "#chro\tstart\tend\t" + header, then one line per bin with the
/// row of X (one row per kept region) of the bin's region, or "N/A" cells for
/// a bin filtered out; every cell is followed by a tab.
int write_bin_table(const std::string& file, const run::Bins& bins, const run::RegionMap& regions,
                    const std::string& header, const gsl_matrix* X);

/// Compartment table: as the bin table, with the letter `names` gives each
/// (truncated) cluster id of `clusters`, or the id itself when it has none;
/// cells are preceded, not followed, by tabs.
int write_compartment_table(const std::string& file, const run::Bins& bins,
                            const run::RegionMap& regions, const std::string& header,
                            const gsl_matrix* clusters, const std::map<int, char>& names);

/// One pair's test over the kept regions: a region is listed when it is a
/// candidate and the test rejects its null (reject exactly 1.0).
struct PairRows {
  const std::vector<bool>& candidates;
  const gsl_vector* distance;  // the |diff| column
  const pairwise::Result& test;
};

/// The bins whose regions `rows` lists, in increasing order.
std::vector<int> listed_bins(const run::RegionMap& regions, const PairRows& rows);

/// Pair table: "#chro\tstart\tend\t|diff|\tpval\tpadj", then one line per
/// listed bin with its distance, p-value and critical value, each followed by
/// a tab. With `annotations` (one per listed bin) the header gains
/// "\tannotation" and every line ends with its annotation.
int write_pair_table(const std::string& file, const run::Bins& bins,
                     const run::RegionMap& regions, const PairRows& rows,
                     const std::vector<std::string>* annotations = nullptr);

}  // namespace outputs
