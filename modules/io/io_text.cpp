/*
 * Reads the text input files whose records are parsed through a std::istream. ByteSource yields a
 * file's bytes, inflating gzip members when the data start with the gzip magic. TextStream is a
 * streambuf over a sliding window of those bytes: it drops a byte order mark and counts lines
 * lazily up to a mark at the current record. RecordReader ties the two together and turns read
 * problems and unparsed records into errors or warnings. Helpers word the message for an unusable
 * contact value and the summary warning about left-out values.
 */
#include "io_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <zlib.h>

namespace io::text {

const std::string kByteOrderMark = "\xEF\xBB\xBF";

namespace {

// Every read is 64 KiB. This is also the longest record that TextStream keeps whole before giving
// up its start.
constexpr size_t kChunk = 1 << 16;

bool is_gzip(const char* data, size_t size) {
  // Fewer than two bytes never count as gzip, so an empty file is read as plain text.
  return size >= 2 && data[0] == '\x1f' && data[1] == '\x8b';
}

std::string count_of(long count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

// The bytes of a file, one chunk at a time: as stored, or inflated when the
// file is gzip-compressed. Every gzip member is inflated in turn, as gzip
// does; anything after the last member that is not another member is ignored.
class ByteSource {
 public:
  ~ByteSource() {
    // inflateEnd runs only after a successful inflateInit2, because gzip_ is cleared when that
    // start fails.
    if (gzip_) inflateEnd(&zs_);
    if (file_) std::fclose(file_);
  }

  // Opens the file and tells plain from compressed; false with errno set.
  bool open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    // One chunk is read at once so that the first two bytes can be tested for the gzip magic.
    read_packed();
    // A read error here makes open fail, and read_packed has left errno at the read's value for
    // the caller's message.
    if (!problem_.empty()) return false;
    gzip_ = is_gzip(packed_.data() + packedFrom_, packed_.size() - packedFrom_);
    // Window bits 15 + 16 make zlib expect a gzip header and trailer. A failed start still returns
    // true but sets problem_, which RecordReader::open checks next.
    if (gzip_ && inflateInit2(&zs_, 15 + 16) != Z_OK) {
      gzip_ = false;
      problem_ = "cannot start decompression";
    }
    return true;
  }

  // Up to `size` bytes into `out`; 0 at the end of the data or after a
  // problem (problem()).
  size_t read(char* out, size_t size) {
    if (!problem_.empty()) return 0;
    if (gzip_) return inflate_into(out, size);
    // For plain data, the buffer is refilled only when every buffered byte has been handed out.
    if (packedFrom_ == packed_.size() && !read_packed()) return 0;
    const size_t take = std::min(size, packed_.size() - packedFrom_);
    std::memcpy(out, packed_.data() + packedFrom_, take);
    packedFrom_ += take;
    return take;
  }

  // Why the data end before the end of the file, or "".
  const std::string& problem() const { return problem_; }

 private:
  // Appends the next chunk of the file to the unread bytes; false at its end
  // or on a read error (a problem, errno set).
  bool read_packed() {
    // Used bytes are dropped before appending, so packed_ holds at most one chunk plus the unread
    // leftover.
    packed_.erase(0, packedFrom_);
    packedFrom_ = 0;
    char chunk[kChunk];
    const size_t got = std::fread(chunk, 1, sizeof chunk, file_);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. errno is
    // saved around strerror because open's caller reports it.
    if (got == 0 && std::ferror(file_)) {
      const int readErrno = errno;
      problem_ = std::strerror(readErrno);
      errno = readErrno;
    }
    packed_.append(chunk, got);
    return got > 0;
  }

  size_t inflate_into(char* out, size_t size) {
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(size);
    // The loop runs until at least one byte has been produced. A return of 0 therefore means the
    // end or a problem, never a step that only consumed a header.
    while (zs_.avail_out == size && !ended_) {
      // At the end of the file with no problem, inflate is still called with no input, so a member
      // cut short yields Z_BUF_ERROR below.
      if (packedFrom_ == packed_.size() && !read_packed() && !problem_.empty()) break;
      zs_.next_in = reinterpret_cast<Bytef*>(packed_.data() + packedFrom_);
      zs_.avail_in = static_cast<uInt>(packed_.size() - packedFrom_);
      const int status = inflate(&zs_, Z_NO_FLUSH);
      // The bytes consumed are those that inflate no longer holds in avail_in.
      const size_t used = packed_.size() - packedFrom_ - zs_.avail_in;
      packedFrom_ += used;
      if (status == Z_STREAM_END) {
        // Another member follows only when its magic bytes do.
        if (packed_.size() - packedFrom_ < 2) read_packed();
        if (is_gzip(packed_.data() + packedFrom_, packed_.size() - packedFrom_))
          inflateReset(&zs_);
        else
          ended_ = true;
      } else if (status == Z_BUF_ERROR) {
        // No progress: the input is used up within a member.
        problem_ = "the compressed data end early (truncated file?)";
      } else if (status != Z_OK) {
        problem_ = std::string("corrupt compressed data (") +
                   (zs_.msg ? zs_.msg : "unknown error") + ")";
      }
      if (!problem_.empty()) break;
    }
    return size - zs_.avail_out;
  }

  std::FILE* file_ = nullptr;
  bool gzip_ = false;
  bool ended_ = false;  // the last gzip member is inflated
  z_stream zs_{};
  std::string packed_;  // bytes read from the file, used up to packedFrom_
  size_t packedFrom_ = 0;
  std::string problem_;
};

// Refills the get area so that at least `want` bytes lie past the read position. Bytes before the
// mark are dropped after their newlines are counted, so line numbers stay exact while the window
// stays small.
void TextStream::fill(std::streamsize want) {
  std::streamoff keep = mark_;
  const std::streamoff position = gptr() - eback();
  // A record longer than any real one (a damaged file) is not kept whole.
  if (position - mark_ > static_cast<std::streamoff>(kChunk)) {
    // The mark's line and text are captured before their bytes are discarded, so later messages
    // still name that record.
    lostLine_ = mark_line();
    lostText_ = mark_text();
    markLost_ = true;
    keep = position;
  }
  // counted_ is how far mark_line has already counted newlines; only the part up to the discard
  // point is added, so each byte is counted once.
  linesCounted_ += std::count(window_.data() + counted_, window_.data() + std::max(counted_, keep),
                              '\n');
  counted_ = std::max(counted_, keep) - keep;
  window_.erase(0, keep);
  mark_ = std::max<std::streamoff>(mark_ - keep, 0);
  // This is the read position after the erase: a position of 70000 with keep 100 gives 69900.
  const std::streamoff read = position - keep;
  char chunk[kChunk];
  while (static_cast<std::streamsize>(window_.size()) - read < want && !ended_) {
    const size_t got = source_->read(chunk, sizeof chunk);
    if (got == 0) ended_ = true;
    window_.append(chunk, got);
    // The byte order mark is tested once, when three bytes are buffered or the data have ended, so
    // a mark split across reads is still removed.
    if (!started_ && (window_.size() >= kByteOrderMark.size() || ended_)) {
      started_ = true;
      if (starts_with(window_, 0, kByteOrderMark)) window_.erase(0, kByteOrderMark.size());
    }
  }
  setg(window_.data(), window_.data() + read, window_.data() + window_.size());
}

TextStream::int_type TextStream::underflow() {
  // fill(1) asks for a single byte, and only when the get area is used up.
  if (gptr() == egptr() && !ended_) fill(1);
  return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

long TextStream::mark_line() const {
  if (markLost_) return lostLine_;
  // Newlines are counted from the last counted point to the mark, so repeated calls add only new
  // bytes. Lines are numbered from 1.
  linesCounted_ += std::count(window_.data() + counted_, window_.data() + mark_, '\n');
  counted_ = mark_;
  return 1 + linesCounted_;
}

std::string TextStream::mark_text() const {
  if (markLost_) return lostText_;
  // A record without a newline gives npos, which min turns into the window's end. At most 80 bytes
  // are shown.
  const size_t end = std::min(window_.find('\n', mark_), window_.size());
  std::string record = window_.substr(mark_, std::min<size_t>(end - mark_, 80));
  while (!record.empty() && std::isspace(static_cast<unsigned char>(record.back())))
    record.pop_back();
  // Messages stay one line of text whatever bytes a damaged file holds.
  std::string shown;
  for (char c : record) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Tab and every byte from 0x20 up except 0x7f are kept, including UTF-8 bytes. Any other byte
    // becomes a four-character escape such as \x0d.
    if (c == '\t' || (byte >= 0x20 && byte != 0x7f)) {
      shown += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  }
  return shown;
}

// Counts the lines from the mark to the end by reading the rest of the source, and a last line
// without a newline counts as one more: "a\nb" gives 1 + 1 = 2.
long TextStream::lines_from_mark() {
  long lines = std::count(window_.begin() + mark_, window_.end(), '\n');
  // An empty window is treated as if a newline ended it, so an empty rest counts as 0 lines.
  char last = window_.empty() ? '\n' : window_.back();
  char chunk[kChunk];
  while (!ended_) {
    const size_t got = source_->read(chunk, sizeof chunk);
    if (got == 0) ended_ = true;
    lines += std::count(chunk, chunk + got, '\n');
    if (got > 0) last = chunk[got - 1];
  }
  return lines + (last != '\n' ? 1 : 0);
}

RecordReader::RecordReader(std::string path)
    : path_(std::move(path)), source_(std::make_unique<ByteSource>()), in_(&view_) {
  view_.attach(source_.get());
}

RecordReader::~RecordReader() = default;

bool RecordReader::open(const std::string& kind) {
  kind_ = kind;
  if (!source_->open(path_)) {
    report_error("cannot open " + kind + " " + quoted(path_) + ": " + std::strerror(errno));
    return false;
  }
  // Reading ahead makes a problem in the first bytes, such as a failed decompression start, appear
  // now, so it is reported as a read error from open.
  view_.look_ahead();
  if (!source_->problem().empty()) {
    report_error("cannot read " + kind + " " + quoted(path_) + ": " + source_->problem());
    return false;
  }
  return true;
}

std::string RecordReader::where() const { return path_ + " line " + std::to_string(line()); }

// The checks run in this order: a read problem, then a clean end, then a record spread over lines,
// then an unparsed record. An unparsed record fails under kFail; under kWarn it is reported with
// the count of ignored lines and still succeeds.
bool RecordReader::finish(Stop stop, const std::string& recordForm) {
  if (!source_->problem().empty()) {
    report_error("cannot read " + kind_ + " " + quoted(path_) + ": " + source_->problem());
    return false;
  }
  if (atEnd_) return true;
  if (notOneLine_) {
    report_error(where() + ": record \"" + record_text() + "\": a line must hold exactly one record" +
                 (recordForm.empty() ? "" : " (" + recordForm + ")"));
    return false;
  }
  const std::string record = "cannot read record \"" + record_text() + "\"";
  if (stop == Stop::kFail) {
    report_error(where() + ": " + record +
                 (recordForm.empty() ? "" : " (a record is: " + recordForm + ")"));
    return false;
  }
  const std::string start = where();
  const long ignored = view_.lines_from_mark();
  // Counting the ignored lines reads the whole rest of the file, so a read problem can first
  // appear here, and it makes the result false.
  if (!source_->problem().empty()) {
    report_error("cannot read " + kind_ + " " + quoted(path_) + ": " + source_->problem());
    return false;
  }
  report_warning(start + ": " + record + "; reading stopped there, the rest of the file (" +
                 std::to_string(ignored) + (ignored == 1 ? " line" : " lines") + ") is ignored");
  return true;
}

std::string unusable_contact_value(double value) {
  // 160 bytes hold the fixed text plus three %g values.
  char text[160];
  std::snprintf(text, sizeof text,
                "the value %g is out of range: a contact value is 0 or of a magnitude from %g "
                "to %g",
                value, kLeastContact, kMostContact);
  return text;
}

// Joins the non-zero counts into one warning line, separated by "; ". When every count is zero,
// nothing is printed.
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
  if (values.droppedByWeight > 0)
    message += std::string(message.empty() ? "" : "; ") +
               count_of(values.droppedByWeight, "pair was", "pairs were") +
               " left out: the balancing weight of a bin is missing or not finite";
  if (!message.empty()) report_warning(inputFile + ": " + message);
}

}  // namespace io::text
