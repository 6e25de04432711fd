// A bedGraph track (GC content, gene density, ...) read onto the bins of a run.
#pragma once

#include <string>
#include <vector>

namespace io {

/// Reads the bedGraph `trackFile` (records "chrom start end value", one per
/// line; "track", "browser" and "#" lines are skipped; gzip allowed) and
/// gives every bin of chromosome `chro` (bins start at coords[b] and are
/// binSize wide) the mean of the values of the records on that chromosome
/// that overlap it, weighted by the overlap; NaN for a bin no record
/// overlaps. Records of other chromosomes are ignored. Returns 0, or 1 after a
/// message naming the file (and the line) when the file cannot be read, a
/// line does not parse, a value is not finite, two records overlap, or no
/// record lies on the chromosome.
int read_track(const std::string& trackFile, const std::string& chro,
               const std::vector<int>& coords, int binSize, std::vector<double>& values);

}  // namespace io
