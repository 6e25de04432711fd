// Internal to the io files: how an input file becomes a stream of records.
// A file is read in chunks, inflated on the way when it is gzip-compressed
// (recognised by its content, not its name), stripped of a UTF-8 byte-order
// mark, and read as white-space separated fields with the extraction rules
// of the standard streams; a contact record must be a line of its own.
// Memory stays bounded by a few chunks whatever the size of the file. Not
// part of the io API (see io.h).
#pragma once

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ios>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include <strings.h>

#include "io_diagnostics.h"

namespace io::text {

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

inline bool starts_with(const std::string& text, size_t from, const std::string& prefix) {
  return text.compare(from, prefix.size(), prefix) == 0;
}

extern const std::string kByteOrderMark;

// White space as the standard extractions see it in the "C" locale, which
// the programs keep; inline, as it runs once per character of every file.
inline bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// White space within a line.
inline bool is_blank(char c) { return c != '\n' && is_space(c); }

// The bytes of a file, inflated when it is gzip-compressed (io_text.cpp).
class ByteSource;

// A window onto the text of a file, refilled from a ByteSource as it is read.
// The window keeps the record being read (from mark() on), so that messages
// can quote it, and at least kLookAhead bytes after the read position
// (look_ahead), so that the quick paths below never see a field cut by the
// end of the window, only by the end of the file.
class TextStream : public std::streambuf {
 public:
  static constexpr std::streamsize kLookAhead = 4096;

  void attach(ByteSource* source) { source_ = source; }

  // Skips white space as the extractions would, marks the position as the
  // start of a record and fills the look-ahead; false at the end of the text.
  bool skip_space_and_mark() {
    for (;;) {
      while (gptr() != egptr() && is_space(*gptr())) gbump(1);
      if (gptr() != egptr()) break;
      if (underflow() == traits_type::eof()) return false;
    }
    mark_ = gptr() - eback();
    markLost_ = false;
    look_ahead();
    return true;
  }

  void look_ahead() {
    if (egptr() - gptr() < kLookAhead && !ended_) fill(kLookAhead);
  }

  // Takes a whole field spelled as a non-finite number ("nan", "-inf",
  // "Infinity", in any case, with or without a sign), which the standard
  // extraction rejects. Takes nothing and returns false for any other field.
  bool take_non_finite(double& value) {
    look_ahead();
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
  // zero or normal, separated by blanks within one line that holds nothing
  // else. For these the extractions give the same values, much more slowly;
  // any other record is left to them, so that the rules stay theirs. Takes
  // nothing and returns false when the record is not plain.
  bool take_plain_contact(int& i, int& j, double& value) {
    const char* p = gptr();
    int first, second;
    double number;
    if (!take_field(p, first) || !skip_blank(p) || !take_field(p, second) || !skip_blank(p) ||
        !take_field(p, number) || !ends_line(p))
      return false;
    if (number != 0.0 && !(std::fabs(number) >= DBL_MIN && std::fabs(number) <= DBL_MAX))
      return false;
    i = first;
    j = second;
    value = number;
    gbump(static_cast<int>(p - gptr()));
    return true;
  }

  // After a record is read: true when it lies within the line it starts on
  // and nothing but blanks follows it there, which are read.
  bool record_fills_its_line() {
    if (markLost_ || std::find(eback() + mark_, gptr(), '\n') != gptr()) return false;
    for (;;) {
      while (gptr() != egptr() && is_blank(*gptr())) gbump(1);
      if (gptr() != egptr()) return *gptr() == '\n';
      if (underflow() == traits_type::eof()) return true;
    }
  }

  // 1-based line of the marked record.
  long mark_line() const;

  // The marked record, up to the end of its line (at most 80 characters).
  std::string mark_text() const;

  // Lines from the marked record to the end of the text, reading it all.
  long lines_from_mark();

 protected:
  int_type underflow() override;

 private:
  // Drops the text before the mark and reads until `want` bytes follow the
  // read position or the text ends.
  void fill(std::streamsize want);

  template <typename Number>
  bool take_field(const char*& p, Number& number) const {
    if (p == egptr() || *p == '+') return false;
    const std::from_chars_result parsed = std::from_chars(p, egptr(), number);
    if (parsed.ec != std::errc() || !ends_field(parsed.ptr)) return false;
    p = parsed.ptr;
    return true;
  }

  // A field that reaches the end of the window ends there only at the end of
  // the text; otherwise the extractions, which refill, take the record.
  bool ends_field(const char* p) const { return p == egptr() ? ended_ : is_space(*p); }

  // Skips the blanks between two fields of a line: false at a line end.
  bool skip_blank(const char*& p) const {
    while (p != egptr() && is_blank(*p)) ++p;
    return p != egptr() && *p != '\n';
  }

  // Skips blanks to the end of the line, which must come before the end of
  // the window (unless the text ends there).
  bool ends_line(const char*& p) const {
    while (p != egptr() && is_blank(*p)) ++p;
    return p == egptr() ? ended_ : *p == '\n';
  }

  ByteSource* source_ = nullptr;
  std::string window_;
  bool ended_ = false;     // the source has no more bytes
  bool started_ = false;   // the first bytes (and a byte-order mark) were read
  std::streamoff mark_ = 0;
  // Lines before counted_ (an offset in the window, never after mark_).
  mutable long linesCounted_ = 0;
  mutable std::streamoff counted_ = 0;
  // A record longer than the window may keep: its line and text, kept apart.
  bool markLost_ = false;
  long lostLine_ = 0;
  std::string lostText_;
};

// A text file read as a stream of white-space separated fields with the
// extraction rules of the standard streams: a record is read field by field,
// and reading ends at the first field that cannot be extracted. A contact
// record is one line (next_contact); other records may span lines, where
// lines matter only for messages.
class RecordReader {
 public:
  explicit RecordReader(std::string path);
  ~RecordReader();

  // Opens the file and reads its first chunk; when that fails, reports it
  // (naming `kind` and the file) and returns false.
  bool open(const std::string& kind);

  // A contact record (i, j, value), whose value may also be a non-finite
  // number (see TextStream::take_non_finite), alone on its line. Inline: it
  // runs once per record of every contact file.
  bool next_contact(int& i, int& j, double& value) {
    if ((atEnd_ = !view_.skip_space_and_mark())) return false;
    if (view_.take_plain_contact(i, j, value)) return true;
    in_ >> i >> j;
    if (in_.fail()) return false;
    in_ >> std::ws;
    if (!view_.take_non_finite(value) && !(in_ >> value)) return false;
    // A short line followed by a long one would otherwise give records made
    // of parts of both.
    notOneLine_ = !view_.record_fills_its_line();
    return !notOneLine_;
  }

  template <typename... Fields>
  bool next(Fields&... fields) {
    // Skipping white space first changes nothing for the extractions, which
    // skip it themselves, but marks where the record starts.
    if ((atEnd_ = !view_.skip_space_and_mark())) return false;
    (in_ >> ... >> fields);
    return !in_.fail();
  }

  // The next line that holds more than white space, without its line end:
  // for files whose records are lines. False at the end of the text.
  bool next_line(std::string& line) {
    if ((atEnd_ = !view_.skip_space_and_mark())) return false;
    std::getline(in_, line);
    while (!line.empty() && is_space(line.back())) line.pop_back();
    return true;
  }

  // 1-based line of the record read last.
  long line() const { return view_.mark_line(); }

  // The record read last, up to the end of its line (at most 80 characters).
  std::string record_text() const { return view_.mark_text(); }

  // "<path> line <n>" of the record read last, to start a message.
  std::string where() const;

  // What a record that does not parse before the end of the file means.
  enum class Stop { kWarn, kFail };

  // After the last record: reports a file that cannot be read to its end
  // (damaged compressed data) and, as an error (kFail) or a warning (kWarn),
  // a record that does not parse before the end, which loses the rest of the
  // file; white space at the end is fine. A contact record that is not a
  // line of its own is always an error. False after an error.
  bool finish(Stop stop, const std::string& recordForm = "");

 private:
  std::string path_;
  std::string kind_;
  std::unique_ptr<ByteSource> source_;
  TextStream view_;
  std::istream in_;
  bool atEnd_ = false;
  bool notOneLine_ = false;  // the last contact record was not a line of its own
};

// Values of a contact file that are not plain contact counts.
struct UnusualValues {
  long nonFinite = 0;
  long negative = 0;
  long droppedByWeight = 0;  // coolers read with a weight column (io_cooler.h)
};

// The magnitudes a finite contact value may have besides 0. The fit squares
// values and multiplies squares (norms, the rotations of an SVD): fourth
// powers of 1e50 are 1e200, finite with room for sums over every pair of a
// chromosome, while values of 1e100 already make an SVD fail. Observed/expected
// divides by the mean of a diagonal: from values of at least 1e-50 over fewer
// than 1e9 bins its reciprocal stays below 1e59, while that of a subnormal
// value (5e-324) is infinite. No real input comes near either bound: a count
// stays below 1e12, and a balanced value is a count times two balancing
// weights, each within a few powers of ten of 1.
constexpr double kLeastContact = 1e-50;
constexpr double kMostContact = 1e50;

// Inline: it runs once per record of every contact file.
inline bool usable_contact_value(double value) {
  const double magnitude = std::fabs(value);
  return magnitude == 0.0 || (magnitude >= kLeastContact && magnitude <= kMostContact);
}

// Why a value that is not usable is refused, for a message.
std::string unusable_contact_value(double value);

// One warning naming the file and how many values of each kind it holds;
// nothing when it holds none.
void warn_about(const std::string& inputFile, const UnusualValues& values);

// Reads contact records (i, j, value) and hands each one whose bins lie in
// 0 … n − 1 and whose value is finite to `store`; a non-finite value stands
// for a contact that was not measured, so its record is left out. Returns
// false, with a message, when the file cannot be read to its end, a record
// does not parse, names a bin outside that range or holds a finite value
// that is not usable_contact_value.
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
    if (!usable_contact_value(val)) {
      report_error(reader.where() + ": record \"" + reader.record_text() + "\": " +
                   unusable_contact_value(val));
      return false;
    }
    if (val < 0) ++seen.negative;
    store(i, j, val);
  }
  if (!reader.finish(RecordReader::Stop::kFail, "bin bin value")) return false;
  if (unusual) *unusual = seen;
  return true;
}

}  // namespace io::text
