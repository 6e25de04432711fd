/*
 * Reads a bedGraph track onto a run's bins. read_track takes each non-blank line from
 * RecordReader::next_line, skips header lines, and has parse_record turn the rest into
 * TrackRecords, keeping only those on the run's chromosome. After the reader's finish, the kept
 * records are sorted by start and checked for overlaps. A single pass over records and bins then
 * gives each bin the overlap-weighted mean of the values that cover it.
 */
#include "io_track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "io_diagnostics.h"
#include "io_text.h"

namespace io {

namespace {

// The line is kept so that an overlap found after sorting can still name both lines of the file.
struct TrackRecord {
  long start = 0, end = 0;
  double value = 0.0;
  long line = 0;
};

bool is_header(const std::string& line) {
  return text::starts_with(line, 0, "#") || text::starts_with(line, 0, "track") ||
         text::starts_with(line, 0, "browser");
}

// The fields of one line: "" when they are a record, or what is wrong.
std::string parse_record(const std::string& line, std::string& chrom, TrackRecord& record) {
  std::istringstream fields(line);
  std::string valueText, extra;
  // Reading one more field after the value makes a line with five or more fields fail, as well as
  // one with three or fewer.
  if (!(fields >> chrom >> record.start >> record.end >> valueText) || (fields >> extra))
    return "expected four fields: chromosome, start, end, value";
  if (record.start < 0 || record.end <= record.start)
    return "the end must be greater than the start, which must be 0 or more";
  char* parsedEnd = nullptr;
  // strtod accepts "nan" and "inf", so those values get the "not finite" message below rather than
  // "not a number". The end check refuses trailing text such as "1.5x".
  record.value = std::strtod(valueText.c_str(), &parsedEnd);
  if (parsedEnd == valueText.c_str() || *parsedEnd != '\0')
    return "the value '" + valueText + "' is not a number";
  if (!std::isfinite(record.value)) return "the value '" + valueText + "' is not finite";
  return "";
}

}  // namespace

int read_track(const std::string& trackFile, const std::string& chro,
               const std::vector<int>& coords, int binSize, std::vector<double>& values) {
  text::RecordReader reader(trackFile);
  if (!reader.open("track file")) return 1;
  std::vector<TrackRecord> records;
  std::string line, chrom;
  while (reader.next_line(line)) {
    if (is_header(line)) continue;
    TrackRecord record;
    const std::string problem = parse_record(line, chrom, record);
    if (!problem.empty()) {
      report_error("track file " + reader.where() + ": record \"" + reader.record_text() +
                   "\": " + problem);
      return 1;
    }
    record.line = reader.line();
    // Lines on other chromosomes are parsed too, so a malformed line anywhere in the file still
    // stops the read.
    if (chrom == chro) records.push_back(record);
  }
  if (!reader.finish(text::RecordReader::Stop::kWarn)) return 1;
  if (records.empty()) {
    report_error("track file " + text::quoted(trackFile) + " has no record on " + chro +
                 ", the chromosome of the bin file; is it for another chromosome?");
    return 1;
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const TrackRecord& a, const TrackRecord& b) { return a.start < b.start; });
  // Ends are exclusive: a record ending at 100 and the next starting at 100 do not overlap. Two
  // records with the same start always do, since each end exceeds its start.
  for (size_t i = 1; i < records.size(); i++)
    if (records[i].start < records[i - 1].end) {
      // The record from the higher line is reported as overlapping the lower one, whatever their
      // order after sorting.
      const TrackRecord& later =
          records[i].line > records[i - 1].line ? records[i] : records[i - 1];
      const TrackRecord& earlier = &later == &records[i] ? records[i - 1] : records[i];
      report_error("track file " + trackFile + " line " + std::to_string(later.line) +
                   ": the record overlaps that of line " + std::to_string(earlier.line));
      return 1;
    }

  // Both bins and records are in order along the chromosome: one pass.
  values.assign(coords.size(), NAN);
  std::vector<double> weighted(coords.size(), 0.0), covered(coords.size(), 0.0);
  size_t first = 0;
  for (const TrackRecord& record : records) {
    while (first < coords.size() && coords[first] + (long)binSize <= record.start) first++;
    for (size_t b = first; b < coords.size() && coords[b] < record.end; b++) {
      const long overlap =
          std::min(record.end, (long)coords[b] + binSize) - std::max(record.start, (long)coords[b]);
      if (overlap <= 0) continue;
      weighted[b] += overlap * record.value;
      covered[b] += overlap;
    }
  }
  for (size_t b = 0; b < coords.size(); b++)
    if (covered[b] > 0) values[b] = weighted[b] / covered[b];
  return 0;
}

}  // namespace io
