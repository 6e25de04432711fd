#include "io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <istream>
#include <streambuf>
#include <utility>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace io {

namespace {

std::string programName = "kaven";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

const std::string kByteOrderMark = "\xEF\xBB\xBF";

bool starts_with(const std::string& text, size_t from, const std::string& prefix) {
  return text.compare(from, prefix.size(), prefix) == 0;
}

// gzip files are recognised by their magic bytes, whatever their name.
bool is_gzip(const std::string& data, size_t from = 0) {
  return starts_with(data, from, "\x1f\x8b");
}

// Inflates every gzip member of `packed` in turn into `text`, as gzip does;
// anything after the last member that is not another member is ignored.
// Returns "" or the reason the data cannot be inflated.
std::string gunzip(const std::string& packed, std::string& text) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "cannot start decompression";
  size_t fed = 0;  // bytes of `packed` handed to zlib so far
  std::string problem;
  char chunk[1 << 16];
  for (;;) {
    // zlib counts its input in 32-bit units.
    if (zs.avail_in == 0 && fed < packed.size()) {
      const size_t take = std::min<size_t>(packed.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + fed));
      zs.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int status = inflate(&zs, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - zs.avail_out);
    if (status == Z_STREAM_END) {
      if (!is_gzip(packed, fed - zs.avail_in)) break;
      inflateReset(&zs);
    } else if (status == Z_BUF_ERROR) {
      problem = "the compressed data end early (truncated file?)";
      break;
    } else if (status != Z_OK) {
      problem = std::string("corrupt compressed data (") + (zs.msg ? zs.msg : "unknown error") +
                ")";
      break;
    }
  }
  inflateEnd(&zs);
  return problem;
}

// White space as the standard extractions see it in the "C" locale, which
// the programs keep; inline, as it runs once per character of every file.
inline bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Read-only view of text held elsewhere, so that a large file is not copied a
// second time into a string stream.
class TextView : public std::streambuf {
 public:
  void show(std::string& text) { setg(text.data(), text.data(), text.data() + text.size()); }

  // Skips white space as the extractions would, and tells where the next
  // field starts, or −1 at the end of the text.
  std::streamoff skip_space() {
    while (gptr() != egptr() && is_space(*gptr())) gbump(1);
    return gptr() == egptr() ? -1 : gptr() - eback();
  }

  // Takes a whole field spelled as a non-finite number ("nan", "-inf",
  // "Infinity", in any case, with or without a sign), which the standard
  // extraction rejects. Takes nothing and returns false for any other field.
  bool take_non_finite(double& value) {
    const char* p = gptr();
    const bool negative = p != egptr() && *p == '-';
    if (p != egptr() && (*p == '-' || *p == '+')) ++p;
    for (const char* word : {"infinity", "inf", "nan"}) {
      const std::streamsize length = std::strlen(word);
      if (egptr() - p < length || strncasecmp(p, word, length) != 0) continue;
      const char* end = p + length;
      if (end != egptr() && !std::isspace(static_cast<unsigned char>(*end))) continue;
      value = word[0] == 'n' ? NAN : negative ? -HUGE_VAL : HUGE_VAL;
      gbump(static_cast<int>(end - gptr()));
      return true;
    }
    return false;
  }

  // Takes a contact record "i j value" in the plain form almost every file
  // uses: decimal integers without a sign of +, a decimal number that is
  // zero or normal, each field ended by white space or the end of the text.
  // For these the extractions give the same values, much more slowly; any
  // other record is left to them, so that the rules stay theirs. Takes
  // nothing and returns false when the record is not plain.
  bool take_plain_contact(int& i, int& j, double& value) {
    const char* p = gptr();
    int first, second;
    double number;
    if (!take_field(p, first) || !skip_blank(p) || !take_field(p, second) || !skip_blank(p) ||
        !take_field(p, number))
      return false;
    if (number != 0.0 && !(std::fabs(number) >= DBL_MIN && std::fabs(number) <= DBL_MAX))
      return false;
    i = first;
    j = second;
    value = number;
    gbump(static_cast<int>(p - gptr()));
    return true;
  }

 private:
  template <typename Number>
  bool take_field(const char*& p, Number& number) const {
    if (p == egptr() || *p == '+') return false;
    const std::from_chars_result parsed = std::from_chars(p, egptr(), number);
    if (parsed.ec != std::errc() || !ends_field(parsed.ptr)) return false;
    p = parsed.ptr;
    return true;
  }

  bool ends_field(const char* p) const {
    return p == egptr() || is_space(*p);
  }

  bool skip_blank(const char*& p) const {
    while (p != egptr() && is_space(*p)) ++p;
    return p != egptr();
  }
};

// A whole text file read as a stream of white-space separated fields with the
// extraction rules of the standard streams: a record is read field by field,
// and reading ends at the first field that cannot be extracted. Records may
// span lines; lines matter only for messages.
class RecordReader {
 public:
  explicit RecordReader(std::string path) : path_(std::move(path)), in_(&view_) {}

  // Loads the file, inflating it when it is gzip-compressed and dropping a
  // byte-order mark; when that fails, reports it and returns false.
  bool open(const std::string& kind) {
    if (!load(text_)) {
      report_error("cannot open " + kind + " " + quoted(path_) + ": " + std::strerror(errno));
      text_.clear();
      return false;
    }
    if (is_gzip(text_)) {
      std::string packed;
      packed.swap(text_);
      const std::string problem = gunzip(packed, text_);
      if (!problem.empty()) {
        report_error("cannot read " + kind + " " + quoted(path_) + ": " + problem);
        text_.clear();
        return false;
      }
    }
    if (starts_with(text_, 0, kByteOrderMark)) text_.erase(0, kByteOrderMark.size());
    view_.show(text_);
    return true;
  }

  // A contact record (i, j, value), whose value may also be a non-finite
  // number (see TextView::take_non_finite).
  bool next_contact(int& i, int& j, double& value) {
    recordStart_ = view_.skip_space();
    if (view_.take_plain_contact(i, j, value)) return true;
    in_ >> i >> j;
    if (in_.fail()) return false;
    view_.skip_space();
    if (view_.take_non_finite(value)) return true;
    in_ >> value;
    return !in_.fail();
  }

  template <typename... Fields>
  bool next(Fields&... fields) {
    // Skipping white space first changes nothing for the extractions, which
    // skip it themselves, but gives the position where the record starts.
    recordStart_ = view_.skip_space();
    (in_ >> ... >> fields);
    return !in_.fail();
  }

  // 1-based line of the record read last.
  long line() const {
    return 1 + std::count(text_.begin(), text_.begin() + recordStart_, '\n');
  }

  // The record read last, up to the end of its line.
  std::string record_text() const {
    const size_t end = std::min(text_.find('\n', recordStart_), text_.size());
    std::string record = text_.substr(recordStart_, std::min<size_t>(end - recordStart_, 80));
    while (!record.empty() && std::isspace(static_cast<unsigned char>(record.back())))
      record.pop_back();
    return record;
  }

  std::string where() const { return path_ + " line " + std::to_string(line()); }

  // After the last record: a stop before the end of the file loses data, so
  // it is worth a warning; a clean end of file is not.
  void warn_if_stopped_early() const {
    if (recordStart_ < 0) return;
    long lines = std::count(text_.begin(), text_.end(), '\n');
    if (!text_.empty() && text_.back() != '\n') ++lines;
    const long ignored = lines - line() + 1;
    report_warning(where() + ": cannot read record \"" + record_text() +
                   "\"; reading stopped there, the rest of the file (" + std::to_string(ignored) +
                   (ignored == 1 ? " line" : " lines") + ") is ignored");
  }

 private:
  // Reads the whole file into `text`; false (with errno) when it cannot.
  bool load(std::string& text) const {
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) return false;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0) text.reserve(info.st_size);
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    const bool failed = std::ferror(file);
    const int readErrno = errno;
    std::fclose(file);
    errno = readErrno;
    return !failed;
  }

  std::string path_;
  std::string text_;
  TextView view_;
  std::istream in_;
  std::streamoff recordStart_ = -1;
};

// Values of a contact file that are not plain contact counts.
struct UnusualValues {
  long nonFinite = 0;
  long negative = 0;
};

std::string count_of(long count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

void warn_about(const std::string& inputFile, const UnusualValues& values) {
  std::string message;
  if (values.nonFinite > 0)
    message += count_of(values.nonFinite, "non-finite value (nan/inf) was",
                        "non-finite values (nan/inf) were") +
               " ignored";
  if (values.negative > 0)
    message += std::string(message.empty() ? "" : "; ") +
               count_of(values.negative, "negative value was kept as given but does",
                        "negative values were kept as given but do") +
               " not count for the region filter";
  if (!message.empty()) report_warning(inputFile + ": " + message);
}

// Reads contact records (i, j, value) and hands each one whose bins lie in
// 0 … n − 1 and whose value is finite to `store`; a non-finite value stands
// for a contact that was not measured, so its record is left out. Returns
// false, with a message, when the file cannot be read or a record names a bin
// outside that range.
template <typename Store>
bool read_contacts(const std::string& inputFile, int n, Store store,
                   UnusualValues* unusual = nullptr) {
  RecordReader reader(inputFile);
  if (!reader.open("contact file")) return false;
  UnusualValues seen;
  int i, j;
  double val;
  while (reader.next_contact(i, j, val)) {
    auto outside = [n](int bin) { return bin < 0 || bin >= n; };
    if (outside(i) || outside(j)) {
      report_error(reader.where() + ": record \"" + reader.record_text() + "\": bin " +
                   std::to_string(outside(i) ? i : j) + " is outside 0-" + std::to_string(n - 1) +
                   " of the metadata file; is this contact file for another chromosome or "
                   "resolution?");
      return false;
    }
    if (!std::isfinite(val)) {
      ++seen.nonFinite;
      continue;
    }
    if (val < 0) ++seen.negative;
    store(i, j, val);
  }
  reader.warn_if_stopped_early();
  if (unusual) *unusual = seen;
  return true;
}

// Creates outputFile and lets `write` fill it. A file that cannot be created
// or written completely (a full disk shows only when the data are flushed, at
// the latest on closing) is reported; returns 0 or 1.
int outputFailures = 0;

template <typename Write>
int write_text_file(const std::string& outputFile, Write write) {
  std::ofstream out(outputFile);
  if (!out.is_open()) {
    ++outputFailures;
    const int openErrno = errno;
    report_error("cannot create output file " + quoted(outputFile) + ": " +
                 std::strerror(openErrno));
    return 1;
  }
  errno = 0;
  write(out);
  out.close();
  if (!out.fail()) return 0;
  const int writeErrno = errno;
  ++outputFailures;
  report_error("cannot write output file " + quoted(outputFile) + ": " +
               (writeErrno ? std::strerror(writeErrno) : "write error"));
  return 1;
}

void write_coordinates(std::ofstream& out, const std::string& chro, const std::vector<int>& coord,
                       int binSize, int i, const char* separator) {
  out << chro << "\t" << coord[i] << "\t" << coord[i] + binSize << separator;
}

bool selected(int* map, bool* writeToFile, gsl_vector* reject_null, int i) {
  return map[i] >= 0 && writeToFile[map[i]] && gsl_vector_get(reject_null, map[i]) == 1.0;
}

void write_region_fields(std::ofstream& out, const std::string& chro,
                         const std::vector<int>& coord, int binSize, gsl_vector* metric,
                         gsl_vector* pval, gsl_vector* qval, int* map, int i) {
  write_coordinates(out, chro, coord, binSize, i, "\t");
  out << gsl_vector_get(metric, map[i]) << "\t" << gsl_vector_get(pval, map[i]) << "\t"
      << gsl_vector_get(qval, map[i]) << "\t";
}

std::string change_of(int loss, const std::string& alias) {
  if (loss == 0) return "created in " + alias;
  if (loss == 1) return "deleted in " + alias;
  return "";
}

}  // namespace

void set_program_name(const std::string& name) { programName = name; }

namespace {

// Where this thread's messages go instead of standard error, if anywhere.
thread_local std::string* messageSink = nullptr;

void report(const std::string& kind, const std::string& message) {
  const std::string line = programName + ": " + kind + ": " + message + "\n";
  if (messageSink) {
    *messageSink += line;
    return;
  }
  std::cout.flush();
  std::cerr << line << std::flush;
}

// Sends this thread's messages to `sink` while it lives.
class KeepMessages {
 public:
  explicit KeepMessages(std::string& sink) : previous_(messageSink) { messageSink = &sink; }
  ~KeepMessages() { messageSink = previous_; }

 private:
  std::string* previous_;
};

}  // namespace

void report_error(const std::string& message) { report("error", message); }

void report_warning(const std::string& message) { report("warning", message); }

// ---- Run description -----------------------------------------------------

int print_usage(std::string inputFile) {
  std::ifstream in(inputFile);
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && starts_with(line, 0, kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    std::cout << line << std::endl;
  }
  return 0;
}

int read_metadata(std::string inputFile, int& binsize, int& n, std::vector<int>& coords,
                  std::string& chro) {
  RecordReader reader(inputFile);
  const bool opened = reader.open("metadata file");
  if (opened) {
    std::string s;
    int x, y, idx;
    while (reader.next(s, x, y, idx)) {
      // A record whose index or bin width leaves the int range cannot
      // describe a bin; it ends the reading like one that does not parse.
      const long long width = static_cast<long long>(y) - x;
      if (idx == INT_MAX || (idx == 0 && (width < INT_MIN || width > INT_MAX))) break;
      if (idx == 0) {
        chro = s;
        binsize = y - x;
      }
      coords.push_back(x);
      n = idx;
    }
    reader.warn_if_stopped_early();
  }
  n++;
  return opened ? 0 : 1;
}

int read_tree(std::string inputFile, std::vector<int>& parentIds,
              std::vector<std::string>& aliases, std::vector<std::string>& fileNames) {
  RecordReader reader(inputFile);
  if (!reader.open("tree file")) return 1;
  int id, pid;
  std::string alias, filename;
  while (reader.next(id, pid, alias, filename)) {
    parentIds.push_back(pid);
    aliases.push_back(alias);
    if (filename != "N/A") fileNames.push_back(filename);
  }
  reader.warn_if_stopped_early();
  return 0;
}

int validate_metadata(const std::string& inputFile, int binsize, int n,
                      const std::vector<int>& coords, const std::string& chro) {
  int problems = 0;
  auto problem = [&](const std::string& text) {
    report_error("metadata file " + quoted(inputFile) + ": " + text);
    ++problems;
  };
  if (coords.empty()) {
    problem("no bin record (a record is: chromosome start end index)");
    return 1;
  }
  // read_metadata sets the name only from the record with index 0.
  if (chro.empty())
    problem("no record with index 0 (the first bin, which gives the bin width)");
  else if (binsize <= 0)
    problem("the bin with index 0 has width " + std::to_string(binsize) +
            "; its end must be greater than its start");
  else
    // Every bin's end is written as start + width.
    for (size_t i = 0; i < coords.size(); ++i)
      if (coords[i] > INT_MAX - binsize) {
        problem("record " + std::to_string(i + 1) + ": start + bin width exceeds " +
                std::to_string(INT_MAX));
        break;
      }
  if (static_cast<long>(coords.size()) != static_cast<long>(n))
    problem(std::to_string(coords.size()) + " records, but the last one has index " +
            std::to_string(static_cast<long>(n) - 1) +
            "; the records must have the indices 0, 1, 2, ... in this order");
  return problems ? 1 : 0;
}

int validate_tree(const std::string& inputFile, const std::vector<int>& parentIds,
                  const std::vector<std::string>& aliases,
                  const std::vector<std::string>& fileNames) {
  int problems = 0;
  auto problem = [&](const std::string& text) {
    report_error("tree file " + quoted(inputFile) + ": " + text);
    ++problems;
  };
  const long nodes = static_cast<long>(parentIds.size());
  const long nTasks = static_cast<long>(fileNames.size());
  auto record = [&](long k) {
    const std::string number = "record " + std::to_string(k + 1);
    return k < static_cast<long>(aliases.size()) ? number + " (" + quoted(aliases[k]) + ")" : number;
  };
  const std::string order =
      "list every leaf (with its contact file) first, then the inner nodes (\"N/A\"), the root "
      "last";

  if (nodes == 0) {
    problem("no node record (a record is: id parent alias contact-file-or-N/A)");
    return 1;
  }
  if (nTasks == 0)
    problem("no record names a contact file; " + order);
  else if (nTasks >= nodes)
    problem("no inner node; the last record must be the root, with parent 0 and \"N/A\"");

  for (long k = 0; k + 1 < nodes; ++k)
    if (parentIds[k] == 0)
      problem(record(k) + " has parent 0, but only the last record may be the root");
  if (parentIds[nodes - 1] != 0)
    problem(record(nodes - 1) + " is the last record and must be the root, with parent 0");

  // The engine takes the first nTasks records as the leaves, so a parent there
  // means the records are out of order; an inner node without a child likewise.
  bool parentsValid = true;
  std::vector<bool> hasChild(nodes, false);
  for (long k = 0; k < nodes; ++k) {
    const long pid = parentIds[k];
    if (pid == 0) continue;
    if (pid < 0 || pid > nodes) {
      problem(record(k) + ": parent " + std::to_string(pid) + " is outside 1-" +
              std::to_string(nodes));
      parentsValid = false;
    } else if (pid == k + 1) {
      problem(record(k) + " is its own parent");
      parentsValid = false;
    } else {
      hasChild[pid - 1] = true;
      if (pid <= nTasks) {
        problem(record(k) + ": parent " + std::to_string(pid) + " is a leaf (records 1-" +
                std::to_string(nTasks) + " name contact files); " + order);
        parentsValid = false;
      }
    }
  }
  for (long k = nTasks; k < nodes; ++k)
    if (!hasChild[k]) problem(record(k) + " is an inner node without a child; " + order);

  if (parentsValid) {
    for (long k = 0; k < nodes; ++k) {
      long node = k;
      long steps = 0;
      while (parentIds[node] != 0 && steps++ <= nodes) node = parentIds[node] - 1;
      if (parentIds[node] != 0) {
        problem(record(k) + ": following its parents never reaches the root (a cycle)");
        break;
      }
    }
  }

  std::map<std::string, long> firstRecord;
  for (long k = 0; k < static_cast<long>(aliases.size()); ++k) {
    auto seen = firstRecord.emplace(aliases[k], k);
    if (!seen.second)
      problem(record(k) + ": the alias is already used by record " +
              std::to_string(seen.first->second + 1) + "; aliases name output files and must be "
              "unique");
  }

  // Which records name a contact file is not in the vectors; the tasks would
  // be matched to the wrong leaves if one came after an inner node, so the
  // (small) file is read again to see the order.
  RecordReader reader(inputFile);
  if (std::ifstream(inputFile) && reader.open("tree file")) {
    int id, pid;
    std::string alias, filename;
    long firstInner = -1;
    for (long k = 0; reader.next(id, pid, alias, filename); ++k) {
      if (filename == "N/A") {
        if (firstInner < 0) firstInner = k;
      } else if (firstInner >= 0) {
        problem(record(k) + " names a contact file but comes after the inner node " +
                record(firstInner) + "; list every leaf (with its contact file) first, then the "
                "inner nodes (\"N/A\"), the root last");
        break;
      }
    }
  }
  return problems ? 1 : 0;
}

// ---- Contact files and the region filter ---------------------------------

namespace {

// The region filter's count for one record: both of its bins gain one when
// the record is positive and lies within `radius` of the diagonal.
void count_for_filter(int i, int j, double cnt, int radius, std::vector<double>& nonzero) {
  if (std::abs(j - i) <= radius && cnt > 0) {
    nonzero[i] += 1;
    nonzero[j] += 1;
  }
}

}  // namespace

int map_nonzero_rows(int n, int* map, std::vector<std::string> filenames, int& N, int radius,
                     double threshold) {
  // Per task one count per bin: the whole memory the filter needs, whatever
  // the size of the contact files.
  std::vector<std::vector<double>> nonzero(filenames.size(),
                                           std::vector<double>(std::max(n, 0), 0.0));
  for (size_t t = 0; t < filenames.size(); ++t) {
    UnusualValues unusual;
    const bool ok = read_contacts(
        filenames[t], n,
        [&](int i, int j, double cnt) { count_for_filter(i, j, cnt, radius, nonzero[t]); },
        &unusual);
    if (!ok) return 1;
    // The filter reads every contact file first, so it speaks for the readers too.
    warn_about(filenames[t], unusual);
  }
  map_from_counts(n, map, N, radius, threshold, nonzero);
  return 0;
}

void map_from_counts(int n, int* map, int& N, int radius, double threshold,
                     const std::vector<std::vector<double>>& nonzero) {
  int new_idx = 0;
  for (int i = 0; i < n; ++i) {
    const int numNeighbors = std::min(radius, n - 1 - i) + std::min(i, radius) + 1;
    map[i] = new_idx;
    for (const std::vector<double>& task : nonzero) {
      if (threshold >= task[i] / numNeighbors) {
        map[i] = -1;
        break;
      }
    }
    if (map[i] >= 0) new_idx++;
  }
  N = new_idx;
}

BandFile read_band_file(const std::string& inputFile, int n, int max_dist, int radius) {
  BandFile band;
  band.nonzero.assign(std::max(n, 0), 0.0);
  KeepMessages keep(band.messages);
  UnusualValues unusual;
  band.ok = read_contacts(
      inputFile, n,
      [&](int i, int j, double val) {
        count_for_filter(i, j, val, radius, band.nonzero);
        if (std::abs(j - i) < max_dist) band.records.push_back({i, j, val});
      },
      &unusual);
  if (band.ok) warn_about(inputFile, unusual);
  return band;
}

void print_messages(const BandFile& band) {
  if (band.messages.empty()) return;
  std::cout.flush();
  std::cerr << band.messages << std::flush;
}

int read_into_coo_matrix_within_distance(std::string inputFile, int max_dist, gsl_spmatrix* X,
                                         int* map, int n) {
  if (!GSL_SPMATRIX_ISCOO(X) || X->size1 != X->size2) {
    std::cout << "Allocate a symmetric COO matrix to read the file into." << std::endl;
    return 1;
  }
  const bool ok = read_contacts(inputFile, n, [&](int i, int j, double val) {
    if (std::abs(j - i) >= max_dist) return;
    const int new_i = map[i];
    const int new_j = map[j];
    if (new_i >= 0 && new_j >= 0) {
      gsl_spmatrix_set(X, new_i, new_j, val);
      gsl_spmatrix_set(X, new_j, new_i, val);
    }
  });
  return ok ? 0 : 2;
}

gsl_spmatrix* read_band_matrix_csr(const std::string& inputFile, int max_dist, int* map, int n,
                                  int N) {
  BandFile band;
  band.ok = read_contacts(inputFile, n, [&](int i, int j, double val) {
    if (std::abs(j - i) < max_dist) band.records.push_back({i, j, val});
  });
  return band.ok ? band_matrix_csr(band.records, map, N) : nullptr;
}

gsl_spmatrix* band_matrix_csr(std::vector<BandFile::Record>& records, const int* map, int N) {
  // Kept records, mapped, in file order: of two records setting one cell the
  // later wins, as it replaces there in the triplet reader.
  size_t kept = 0;
  for (const BandFile::Record& r : records)
    if (map[r.i] >= 0 && map[r.j] >= 0) records[kept++] = {map[r.i], map[r.j], r.value};
  records.resize(kept);

  // Each record fills its cell and the mirror cell. Place the cells row by
  // row keeping record order, then order each (short) row by column, stably,
  // and keep the last entry of every cell, compacting in place.
  std::vector<size_t> next(static_cast<size_t>(N) + 1, 0);
  for (const BandFile::Record& e : records) {
    next[e.i + 1]++;
    if (e.j != e.i) next[e.j + 1]++;
  }
  for (int r = 0; r < N; r++) next[r + 1] += next[r];
  const std::vector<size_t> rowStart(next);
  gsl_spmatrix* X = gsl_spmatrix_alloc_nzmax(N, N, std::max<size_t>(next[N], 1), GSL_SPMATRIX_CSR);
  auto place = [&](int row, int column, double value) {
    X->i[next[row]] = column;
    X->data[next[row]++] = value;
  };
  for (const BandFile::Record& e : records) {
    place(e.i, e.j, e.value);
    if (e.j != e.i) place(e.j, e.i, e.value);
  }
  records = {};

  std::vector<std::pair<int, double>> cells;
  size_t nz = 0;
  for (int r = 0; r < N; r++) {
    const size_t first = rowStart[r], last = rowStart[r + 1];
    // Files written row by row give rows that are already in order.
    if (!std::is_sorted(X->i + first, X->i + last)) {
      cells.clear();
      for (size_t c = first; c < last; c++) cells.emplace_back(X->i[c], X->data[c]);
      std::stable_sort(cells.begin(), cells.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t c = first; c < last; c++) {
        X->i[c] = cells[c - first].first;
        X->data[c] = cells[c - first].second;
      }
    }
    X->p[r] = static_cast<int>(nz);
    for (size_t c = first; c < last; c++) {
      if (c + 1 != last && X->i[c + 1] == X->i[c]) continue;
      X->i[nz] = X->i[c];
      X->data[nz] = X->data[c];
      nz++;
    }
  }
  X->p[N] = static_cast<int>(nz);
  X->nz = nz;
  return X;
}

int read_sparse_matrix_nonzero_rows_only(std::string inputFile, gsl_matrix* X, int* map, int n) {
  const bool ok = read_contacts(inputFile, n, [&](int i, int j, double val) {
    if (map[i] >= 0 && map[j] >= 0) {
      gsl_matrix_set(X, map[i], map[j], val);
      gsl_matrix_set(X, map[j], map[i], val);
    }
  });
  return ok ? 0 : 2;
}

// ---- Writers ---------------------------------------------------------------

int write_dense_matrix(std::string outputFile, gsl_matrix* X) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    for (size_t r = 0; r < X->size1; ++r) {
      for (size_t c = 0; c < X->size2; ++c) out << gsl_matrix_get(X, r, c) << "\t";
      out << std::endl;
    }
  });
}

int write_vector(std::string outputFile, gsl_vector* x) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    for (size_t i = 0; i < x->size; ++i) out << gsl_vector_get(x, i) << std::endl;
  });
}

int write_dense_matrix_with_bed_header_and_map(std::string outputFile, std::string chro,
                                               std::vector<int>& coord, int binSize,
                                               std::string header, gsl_matrix* X, int* map,
                                               int n) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t" << header << std::endl;
    for (int i = 0; i < n; ++i) {
      write_coordinates(out, chro, coord, binSize, i, "\t");
      for (size_t j = 0; j < X->size2; ++j) {
        if (map[i] < 0)
          out << "N/A\t";
        else
          out << gsl_matrix_get(X, map[i], j) << "\t";
      }
      out << std::endl;
    }
  });
}

int write_compartments_to_file(std::string outputFile, std::string chro,
                               std::vector<int>& coord, int binSize, std::string header,
                               gsl_matrix* X, std::map<int, char> cid_to_ab, int* map, int n) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t" << header << std::endl;
    for (int i = 0; i < n; ++i) {
      write_coordinates(out, chro, coord, binSize, i, "");
      for (size_t j = 0; j < X->size2; ++j) {
        if (map[i] < 0) {
          out << "\tN/A";
          continue;
        }
        const int cid = static_cast<int>(gsl_matrix_get(X, map[i], j));
        const auto label = cid_to_ab.find(cid);
        // An id without a label is written as the id itself, so nothing is lost.
        if (label != cid_to_ab.end())
          out << "\t" << label->second;
        else
          out << "\t" << cid;
      }
      out << std::endl;
    }
  });
}

int write_significant_regions(std::string outputFile, std::string chro, std::vector<int>& coord,
                              int binSize, bool* writeToFile, gsl_vector* metric,
                              gsl_vector* pval, gsl_vector* qval, gsl_vector* reject_null,
                              int* map, int n) {
  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t|diff|\tpval\tpadj" << std::endl;
    for (int i = 0; i < n; ++i) {
      if (!selected(map, writeToFile, reject_null, i)) continue;
      write_region_fields(out, chro, coord, binSize, metric, pval, qval, map, i);
      out << std::endl;
    }
  });
}

int write_sigDB(std::string outputFile, std::string chro, std::vector<int>& coord, int binSize,
                bool* writeToFile, gsl_vector* metric, gsl_vector* pval, gsl_vector* qval,
                gsl_vector* reject_null, int* map, int n, std::string alias, int* loss) {
  std::vector<int> sigDbs;
  for (int i = 0; i < n; ++i)
    if (selected(map, writeToFile, reject_null, i)) sigDbs.push_back(i);

  return write_text_file(outputFile, [&](std::ofstream& out) {
    out << "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation" << std::endl;
    // A bin marked "shifted" because of its successor passes the mark to that
    // successor only, never further.
    int shifted = 0;
    for (size_t k = 0; k + 1 < sigDbs.size(); ++k) {
      const int idx = sigDbs[k];
      const int next_idx = sigDbs[k + 1];
      const int my_loss = loss[map[idx]];
      const int next_loss = loss[map[next_idx]];
      write_region_fields(out, chro, coord, binSize, metric, pval, qval, map, idx);
      if (next_idx - idx <= 5 && my_loss != next_loss) {
        out << "shifted";
        shifted = 1;
      } else if (shifted == 1) {
        out << "shifted";
        shifted = 0;
      } else {
        out << change_of(my_loss, alias);
        shifted = 0;
      }
      out << std::endl;
    }
    if (!sigDbs.empty()) {
      const int idx = sigDbs.back();
      write_region_fields(out, chro, coord, binSize, metric, pval, qval, map, idx);
      out << (shifted == 1 ? std::string("shifted") : change_of(loss[map[idx]], alias))
          << std::endl;
    }
  });
}

// ---- Output location ---------------------------------------------------------

int write_text(std::string outputFile, const std::string& text) {
  return write_text_file(outputFile, [&](std::ofstream& out) { out << text << std::flush; });
}

int output_failures() { return outputFailures; }

int check_output_prefix(const std::string& outputPrefix) {
  const size_t slash = outputPrefix.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0              ? "/"
                                                          : outputPrefix.substr(0, slash);
  int problem = 0;
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) {
    problem = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    problem = ENOTDIR;
  } else {
    // Permissions alone do not tell (read-only mounts, access lists): try it.
    std::string probe = directory + "/.kaven-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
      problem = errno;
    } else {
      close(fd);
      unlink(probe.c_str());
    }
  }
  if (problem == 0) return 0;
  report_error("cannot create files in output directory " + quoted(directory) + " (prefix " +
               quoted(outputPrefix) + "): " + std::strerror(problem));
  return 1;
}

}  // namespace io
