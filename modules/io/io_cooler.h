// Coolers (.cool, .mcool) as contact files: a tree file's contact-file field
// may name one instead of a text file, in one of three forms:
//
//   x.cool                         a single-resolution cooler
//   x.mcool::/resolutions/10000    one group of a file (cooler's URI form)
//   x.mcool                        the resolution of the bin file's bin size
//
// The chromosome is the bin file's; the cooler's bins of it must be the bin
// file's bins. Values are the raw counts, or with a weight column (-W) the
// count times the weights of both bins, as cooler balances them; pairs with
// a missing (NaN) or otherwise non-finite weight are left out and counted.
// Pixels of value 0 are left out (they add nothing to any reader).
// Every function returns true, or false after a message (the convention of
// every contact source, see contact_sources.h); HDF5's own error printer is
// kept silent, every problem is reported through io::report_error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io_text.h"

namespace io {

/// True when a contact-file field names a cooler: its file part (before a
/// "::") ends in ".cool" or ".mcool".
bool names_cooler(const std::string& field);

/// What the coolers of a run are read for: the bin file's chromosome and
/// bins, and the weight column (empty: raw counts). Every check and read of
/// a cooler is given it; an empty one (no bin size) refuses every cooler.
struct CoolerRequest {
  std::string binFile;  // named in messages
  std::string chromosome;
  int binSize = 0;
  std::vector<int> starts, ends;
  std::string weight;
};

/// Opens the field's cooler and checks it against the request: the file and
/// group exist and hold a cooler, the chromosome is there with the bin file's
/// bins, the weight column exists. False after one message naming the field
/// and the problem.
bool check_cooler(const CoolerRequest& request, const std::string& field);

/// Pixels of one chunk of a cooler, bins counted from the chromosome's first.
struct PixelChunk {
  std::vector<int> i, j;
  std::vector<double> value;
  void clear() {
    i.clear();
    j.clear();
    value.clear();
  }
};

/// Reads the chromosome's pixels (n bins) chunk by chunk, through the
/// cooler's indexes, handing to `consume` those of bins at most `farthest`
/// apart (every pixel when negative) with a non-zero finite value. Counts
/// left-out values in `unusual` as the text reader does, and pixels left out
/// for their weight in unusual.droppedByWeight. False after a message when
/// the cooler cannot be read or does not match the request.
bool read_cooler(const CoolerRequest& request, const std::string& field, int n, int farthest,
                 const std::function<void(const PixelChunk&)>& consume,
                 text::UnusualValues& unusual);

}  // namespace io
