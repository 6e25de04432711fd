/*
 * Loads a record file whole into memory and prepares it for reading: the file is read in 64 KiB
 * chunks, inflated when it starts with the gzip magic bytes, and stripped of a leading byte order
 * mark before view_ is pointed at the text. Line numbers and record excerpts for messages are
 * derived afterwards from text_ and recordStart_, so text_ must stay unchanged once open has
 * succeeded. warn_about turns the counts of unusual values gathered while reading into one warning
 * per file.
 */
#include "io_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/stat.h>
#include <zlib.h>

namespace io::text {

const std::string kByteOrderMark = "\xEF\xBB\xBF";

namespace {

// gzip files are recognised by their magic bytes, whatever their name.
bool is_gzip(const std::string& data, size_t from = 0) { return starts_with(data, from, "\x1f\x8b"); }

// Inflates every gzip member of `packed` in turn into `text`, as gzip does;
// anything after the last member that is not another member is ignored.
// Returns "" or the reason the data cannot be inflated.
std::string gunzip(const std::string& packed, std::string& text) {
  z_stream zs{};
  // A window of 15 plus 16 makes zlib accept only the gzip wrapper and check its trailer, so a
  // bare zlib or deflate stream fails as corrupt data.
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
    // Whatever inflate produced is kept before the status is examined, so the output of the final
    // call of a member is not lost.
    text.append(chunk, sizeof chunk - zs.avail_out);
    if (status == Z_STREAM_END) {
      // fed − avail_in is the offset of the first byte zlib has not consumed. When another gzip
      // member starts there, inflateReset keeps next_in and avail_in, and the loop goes on with
      // that member.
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

std::string count_of(long count, const std::string& singular, const std::string& plural) {
  // For example, count_of(1, "pair was", "pairs were") gives "1 pair was" and a count of 3 gives
  // "3 pairs were".
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

RecordReader::RecordReader(std::string path) : path_(std::move(path)), in_(&view_) {}

bool RecordReader::open(const std::string& kind) {
  if (!load(text_)) {
    // errno still holds the cause of the failure, because load restores it after fclose.
    report_error("cannot open " + kind + " " + quoted(path_) + ": " + std::strerror(errno));
    text_.clear();
    return false;
  }
  if (is_gzip(text_)) {
    std::string packed;
    // The swap hands the packed bytes to a local string that is freed when this block ends, while
    // text_ receives the inflated text.
    packed.swap(text_);
    const std::string problem = gunzip(packed, text_);
    if (!problem.empty()) {
      report_error("cannot read " + kind + " " + quoted(path_) + ": " + problem);
      text_.clear();
      return false;
    }
  }
  // The mark is removed after inflation, so a compressed file that begins with one is handled in
  // the same way as a plain file.
  if (starts_with(text_, 0, kByteOrderMark)) text_.erase(0, kByteOrderMark.size());
  view_.show(text_);
  return true;
}

long RecordReader::line() const {
  return 1 + std::count(text_.begin(), text_.begin() + recordStart_, '\n');
}

std::string RecordReader::record_text() const {
  // find gives npos on the last line when no newline follows, and the min turns that into the end
  // of the text.
  const size_t end = std::min(text_.find('\n', recordStart_), text_.size());
  std::string record = text_.substr(recordStart_, std::min<size_t>(end - recordStart_, 80));
  // Trailing whitespace is trimmed, a carriage return of a CRLF line included, so the quoted
  // excerpt is at most 80 visible characters.
  while (!record.empty() && std::isspace(static_cast<unsigned char>(record.back())))
    record.pop_back();
  return record;
}

std::string RecordReader::where() const { return path_ + " line " + std::to_string(line()); }

void RecordReader::warn_if_stopped_early() const {
  // A negative recordStart_ means that reading did not stop at a record, so there is nothing to
  // report.
  if (recordStart_ < 0) return;
  long lines = std::count(text_.begin(), text_.end(), '\n');
  // A last line without a terminating newline is counted as a line too.
  if (!text_.empty() && text_.back() != '\n') ++lines;
  const long ignored = lines - line() + 1;
  report_warning(where() + ": cannot read record \"" + record_text() +
                 "\"; reading stopped there, the rest of the file (" + std::to_string(ignored) +
                 (ignored == 1 ? " line" : " lines") + ") is ignored");
}

// Reads the whole file into `text`; false (with errno) when it cannot.
bool RecordReader::load(std::string& text) const {
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (!file) return false;
  struct stat info;
  // Reserving the size reported by fstat avoids repeated regrowth while the chunks are appended;
  // when fstat fails or reports 0 the string simply grows.
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0) text.reserve(info.st_size);
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  const bool failed = std::ferror(file);
  // fclose may overwrite errno, so the value from the read is saved and put back for the caller's
  // message.
  const int readErrno = errno;
  std::fclose(file);
  errno = readErrno;
  return !failed;
}

void warn_about(const std::string& inputFile, const UnusualValues& values) {
  std::string message;
  if (values.nonFinite > 0)
    message += count_of(values.nonFinite, "non-finite value (nan/inf) was",
                        "non-finite values (nan/inf) were") +
               " ignored";
  // Each part after the first is preceded by "; ". With 1 non-finite and 3 negative values the
  // message reads "1 non-finite value (nan/inf) was ignored; 3 negative values were kept as given
  // but do not count for the region filter".
  if (values.negative > 0)
    message += std::string(message.empty() ? "" : "; ") +
               count_of(values.negative, "negative value was kept as given but does",
                        "negative values were kept as given but do") +
               " not count for the region filter";
  if (values.droppedByWeight > 0)
    message += std::string(message.empty() ? "" : "; ") +
               count_of(values.droppedByWeight, "pair was", "pairs were") +
               " left out: the balancing weight of a bin is missing or not finite";
  // When every count is zero no warning is issued.
  if (!message.empty()) report_warning(inputFile + ": " + message);
}

}  // namespace io::text
