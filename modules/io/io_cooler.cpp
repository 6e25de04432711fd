/*
 * Reads one chromosome of a cooler, an HDF5 file with one or many resolutions, as contact records.
 * check_cooler and read_cooler take the global HDF5 lock, open the file, find the bin file's
 * chromosome, compare its bins and, with -W, read balancing weights; read_cooler then checks
 * indexes/bin1_offset and walks the chromosome's pixels kChunkPixels at a time. Before HDF5 reads
 * any slice of a column, storage_is_whole checks that the stored bytes can cover it, inflating
 * deflated chunks with zlib itself. Each chunk is turned into bins counted from the chromosome's
 * first bin, balanced and filtered, then handed to the consumer with the lock released. Every
 * problem is reported once, naming the file, and turns into false.
 */
#include "io_cooler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "io_diagnostics.h"

namespace io {

using text::quoted;

namespace {

// HDF5 may be built without thread safety, and the programs read several
// contact files at once: every HDF5 call holds this lock.
std::mutex hdf5Lock;

// Pixels per chunk: three columns of 8 bytes, 1.5 MB, whatever the file.
const hsize_t kChunkPixels = 1 << 16;
// Above these a dataset's header is taken for damaged rather than allocated.
const hsize_t kMaxChromosomes = 10'000'000;
// Used by read_names: a fixed-length name type of size zero or above this size is reported as
// damaged before any buffer is sized from it.
const size_t kMaxNameLength = 1 << 16;
// Weight columns that 4DN-style files store as divisors, which cooler divides by.
const char* const kDivisiveWeights[] = {"KR", "VC", "VC_SQRT"};

// A handle (an HDF5 identifier, a file descriptor) closed with its own
// function when it goes out of scope; negative handles are none.
template <typename Handle, typename Status>
class Owned {
 public:
  // A default handle is −1, so its destructor closes nothing.
  Owned() = default;
  Owned(Handle handle, Status (*close)(Handle)) : handle_(handle), close_(close) {}
  // The source is left at −1, so exactly one of the two closes the handle.
  Owned(Owned&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), close_(other.close_) {}
  // Swapping hands the old handle to other, which closes it when it is destroyed. For example,
  // file_ = Id(...) closes the previous file when the temporary goes.
  Owned& operator=(Owned&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(close_, other.close_);
    return *this;
  }
  ~Owned() {
    if (handle_ >= 0) close_(handle_);
  }
  Handle get() const { return handle_; }
  bool ok() const { return handle_ >= 0; }

 private:
  Handle handle_ = -1;
  Status (*close_)(Handle) = nullptr;
};
using Id = Owned<hid_t, herr_t>;
using Fd = Owned<int, int>;

// Lists at most `most` words and marks the rest: a, b, c with most 2 give "a, b, ...".
std::string join(const std::vector<std::string>& words, size_t most) {
  std::string text;
  for (size_t k = 0; k < words.size() && k < most; ++k) text += (k ? ", " : "") + words[k];
  if (words.size() > most) text += ", ...";
  return text;
}

// One open cooler: the file, its group, and the chromosome's bins in it.
// Every method runs under hdf5Lock and reports its own problems.
class Cooler {
 public:
  // request_ is a reference, so the request must outlive the Cooler. Here each Cooler is local to
  // check_cooler or read_cooler.
  Cooler(std::string field, const CoolerRequest& request)
      : field_(std::move(field)), request_(request) {}

  bool open();
  bool find_chromosome();
  bool check_bins() const;
  bool read_weights(std::vector<double>& weights) const;
  bool read_pixel_range(hsize_t& first, hsize_t& last) const;
  bool stored_entries(const std::string& name, hsize_t& stored) const;
  bool read_chunk(hsize_t first, hsize_t count, std::vector<int64_t>& bin1,
                  std::vector<int64_t>& bin2, std::vector<double>& counts) const;

  // Set by find_chromosome. check_bins, read_weights and read_pixel_range use them, so they run
  // after it, and it runs after open.
  int64_t lo = 0, hi = 0;  // the chromosome's bins in the cooler: lo … hi − 1

 private:
  // Returns false so that callers can write return problem(...).
  bool problem(const std::string& text) const {
    report_error("contact file " + quoted(field_) + ": " + text);
    return false;
  }
  bool damaged(const std::string& what) const {
    return problem("cannot read " + what + "; the file is damaged or truncated");
  }
  bool choose_group(std::string& group);
  bool open_dataset(const std::string& name, Id& dataset, hsize_t& length) const;
  template <typename Value>
  bool read_slice(const std::string& name, hsize_t first, hsize_t count, hid_t type,
                  std::vector<Value>& values) const;
  bool read_names(const std::string& name, std::vector<std::string>& names) const;
  bool storage_is_whole(hid_t dataset, hsize_t length, hsize_t first, hsize_t count) const;
  std::vector<std::string> resolutions() const;

  std::string field_, path_, groupName_;
  const CoolerRequest& request_;
  Id file_, group_;
  Fd raw_;                // the file once more, for the raw bytes of chunks
  hsize_t userBlock_ = 0;  // bytes before HDF5's addresses start
};

// Example: "a.mcool::/resolutions/5000" gives path a.mcool and that group; without "::" the group
// is left to choose_group.
bool Cooler::open() {
  const size_t separator = field_.find("::");
  path_ = field_.substr(0, separator);
  std::string group = separator == std::string::npos ? "" : field_.substr(separator + 2);
  struct stat info;
  // stat comes before H5Fopen so that a missing file is reported with the system's reason and a
  // directory is refused.
  if (stat(path_.c_str(), &info) != 0) return problem(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return problem("not a file");
  file_ = Id(H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file_.ok())
    return problem("not a cooler: not an HDF5 file, or a damaged or truncated one");
  // A failed open is not reported here; storage_is_whole then refuses chunked columns, since it
  // checks raw_.
  raw_ = Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC), ::close);
  // The user block size is added to HDF5's chunk addresses when storage_is_whole reads raw bytes.
  Id creation(H5Fget_create_plist(file_.get()), H5Pclose);
  if (!creation.ok() || H5Pget_userblock(creation.get(), &userBlock_) < 0)
    return damaged("the file's header");
  if (!choose_group(group)) return false;
  group_ = Id(H5Gopen2(file_.get(), group.c_str(), H5P_DEFAULT), H5Gclose);
  if (!group_.ok()) {
    // Listing the file's resolutions shows what the field could have named.
    const std::vector<std::string> levels = resolutions();
    return problem("the file has no group " + quoted(group) +
                   (levels.empty() ? "" : " (its resolutions: " + join(levels, 20) + ")"));
  }
  groupName_ = group;
  // All eight columns are checked here, so a file that is not a cooler is reported at opening
  // rather than partway through reading. Each Id closes at the end of its iteration.
  for (const char* name : {"chroms/name", "bins/start", "bins/end", "pixels/bin1_id",
                           "pixels/bin2_id", "pixels/count", "indexes/chrom_offset",
                           "indexes/bin1_offset"}) {
    Id dataset;
    hsize_t length;
    if (!open_dataset(name, dataset, length)) return false;
  }
  return true;
}

// A group named in the field is taken as it is; a multi-resolution file
// without one gives the resolution of the bin file's bin size.
bool Cooler::choose_group(std::string& group) {
  // A group named in the field is used unchecked here; open reports it when it cannot be opened.
  if (!group.empty()) return true;
  group = "/";
  // A file without "resolutions" is single-resolution, and its data sit at the root.
  if (H5Lexists(file_.get(), "resolutions", H5P_DEFAULT) <= 0) return true;
  // Example: binSize 5000 gives "/resolutions/5000".
  group = "/resolutions/" + std::to_string(request_.binSize);
  if (H5Lexists(file_.get(), group.c_str(), H5P_DEFAULT) > 0) return true;
  return problem("no resolution of " + std::to_string(request_.binSize) +
                 " bp, the bin size of bin file " + quoted(request_.binFile) +
                 " (its resolutions: " + join(resolutions(), 20) + ")");
}

std::vector<std::string> Cooler::resolutions() const {
  std::vector<std::string> names;
  // An empty list makes the messages leave out the resolutions part.
  if (H5Lexists(file_.get(), "resolutions", H5P_DEFAULT) <= 0) return names;
  Id levels(H5Gopen2(file_.get(), "resolutions", H5P_DEFAULT), H5Gclose);
  H5G_info_t info;
  if (!levels.ok() || H5Gget_info(levels.get(), &info) < 0) return names;
  // Lists at most 1000 links, and the buffer cuts each name to 255 characters.
  for (hsize_t k = 0; k < info.nlinks && k < 1000; ++k) {
    char name[256];
    if (H5Lget_name_by_idx(levels.get(), ".", H5_INDEX_NAME, H5_ITER_INC, k, name, sizeof name,
                           H5P_DEFAULT) > 0)
      names.push_back(name);
  }
  // Shorter names sort first so that numeric names come out in numeric order: "5000" before
  // "10000", which plain string order reverses.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

bool Cooler::open_dataset(const std::string& name, Id& dataset, hsize_t& length) const {
  // Looking up "a/b" needs "a" first; HDF5 reports a missing "a" as an error.
  const size_t slash = name.find('/');
  const bool parentMissing =
      slash != std::string::npos &&
      H5Lexists(group_.get(), name.substr(0, slash).c_str(), H5P_DEFAULT) <= 0;
  if (parentMissing || H5Lexists(group_.get(), name.c_str(), H5P_DEFAULT) <= 0)
    return problem("not a cooler: no " + quoted(name) + " in group " + quoted(groupName_));
  dataset = Id(H5Dopen2(group_.get(), name.c_str(), H5P_DEFAULT), H5Dclose);
  if (!dataset.ok()) return damaged(quoted(name));
  Id space(H5Dget_space(dataset.get()), H5Sclose);
  // Every cooler column used here is one-dimensional; anything else is refused.
  if (!space.ok() || H5Sget_simple_extent_ndims(space.get()) != 1)
    return problem("not a cooler: " + quoted(name) + " is not a column");
  // length is set only on success.
  H5Sget_simple_extent_dims(space.get(), &length, nullptr);
  return true;
}

template <typename Value>
bool Cooler::read_slice(const std::string& name, hsize_t first, hsize_t count, hid_t type,
                        std::vector<Value>& values) const {
  Id dataset;
  hsize_t length;
  if (!open_dataset(name, dataset, length)) return false;
  const std::string what = quoted(name) + " (entries " + std::to_string(first) + " to " +
                           std::to_string(first + count) + ")";
  // Written as count > length − first so that first + count cannot wrap around.
  if (first > length || count > length - first)
    return problem("cannot read " + what + ": the column has " + std::to_string(length) +
                   " entries; the file's indexes are damaged");
  // The resize comes before the zero check, so a count of 0 leaves values empty and succeeds.
  values.resize(count);
  if (count == 0) return true;
  if (!storage_is_whole(dataset.get(), length, first, count)) return damaged(what);
  Id fileSpace(H5Dget_space(dataset.get()), H5Sclose);
  Id memorySpace(H5Screate_simple(1, &count, nullptr), H5Sclose);
  if (!fileSpace.ok() || !memorySpace.ok() ||
      H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &first, nullptr, &count, nullptr) < 0 ||
      H5Dread(dataset.get(), type, memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
              values.data()) < 0)
    return damaged(what);
  return true;
}

// How many bytes a zlib stream inflates to, counted up to `most` + 1; −1 when
// it is not a whole stream.
long long inflated_size(std::vector<unsigned char>& packed, hsize_t most) {
  // Stops once the total exceeds most, so an oversized stream is not inflated whole. A stream that
  // ends within the bound returns its size; anything else, such as truncated input, returns −1.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return -1;
  zs.next_in = packed.data();
  zs.avail_in = static_cast<uInt>(packed.size());
  unsigned char scratch[1 << 16];
  long long total = 0;
  int status = Z_OK;
  while (status == Z_OK && static_cast<hsize_t>(total) <= most) {
    zs.next_out = scratch;
    zs.avail_out = sizeof scratch;
    status = inflate(&zs, Z_NO_FLUSH);
    total += sizeof scratch - zs.avail_out;
  }
  inflateEnd(&zs);
  // Only a stream that reached its end counts; running out of input stops with a status other than
  // Z_OK and gives −1.
  return status == Z_STREAM_END ? total : -1;
}

// HDF5 1.10 trusts the sizes a file gives its data: a dataset stored in its
// own header (compact) shorter than its length, or a chunk that holds fewer
// bytes than a chunk once inflated, as damaged records may describe them, is
// read past its end in memory. Such data are refused before HDF5 reads them:
// every chunk of the range is inflated once here (with zlib) and measured.
// Coolers compress with deflate, often after shuffle; other filters are refused.
bool Cooler::storage_is_whole(hid_t dataset, hsize_t length, hsize_t first, hsize_t count) const {
  Id layout(H5Dget_create_plist(dataset), H5Pclose);
  Id type(H5Dget_type(dataset), H5Tclose);
  if (!layout.ok() || !type.ok()) return false;
  const size_t elementBytes = H5Tget_size(type.get());
  const H5D_layout_t kind = H5Pget_layout(layout.get());
  // Unchunked storage must cover the whole declared length, element size included.
  if (kind == H5D_COMPACT || kind == H5D_CONTIGUOUS)
    return H5Dget_storage_size(dataset) >= length * elementBytes;
  hsize_t chunk = 0, fileBytes = 0;
  if (kind != H5D_CHUNKED || H5Pget_chunk(layout.get(), 1, &chunk) != 1 || chunk == 0 ||
      H5Fget_filesize(file_.get(), &fileBytes) < 0 || !raw_.ok())
    return false;
  const hsize_t chunkBytes = chunk * elementBytes;
  unsigned deflateBit = 0;
  // deflateBit is the deflate filter's position in the pipeline, matching the bit of the mask that
  // chunk info reports for filters skipped on a chunk. Example: shuffle at 0 and deflate at 1 give
  // 2. A second deflate falls to the refusal.
  for (int f = 0; f < H5Pget_nfilters(layout.get()); ++f) {
    unsigned flags = 0, config = 0;
    size_t values = 0;
    const H5Z_filter_t filter =
        H5Pget_filter2(layout.get(), f, &flags, &values, nullptr, 0, nullptr, &config);
    if (filter == H5Z_FILTER_DEFLATE && deflateBit == 0)
      deflateBit = 1u << f;
    else if (filter != H5Z_FILTER_SHUFFLE)
      return false;
  }
  std::vector<unsigned char> packed;
  // Starts at the chunk holding first. Example: first 70000 with chunks of 65536 starts at 65536,
  // then steps to 131072 while below first + count.
  for (hsize_t at = first / chunk * chunk; at < first + count; at += chunk) {
    unsigned skipped = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    if (H5Dget_chunk_info_by_coord(dataset, &at, &skipped, &address, &size) < 0) return false;
    if (address == HADDR_UNDEF) continue;  // never written: read as the fill value
    // A chunk stored without deflate, or with it skipped, must hold exactly one chunk's bytes.
    if (deflateBit == 0 || (skipped & deflateBit) != 0) {
      if (size != chunkBytes) return false;
      continue;
    }
    // The chunk's bytes are read here, not by HDF5, which would trust the size.
    const hsize_t offset = userBlock_ + address;
    // Offset and size must lie inside the file; the comparison is written so that it cannot wrap.
    if (size == 0 || offset > fileBytes || size > fileBytes - offset) return false;
    packed.resize(size);
    // A short read or a stream that does not inflate to exactly one chunk refuses the column.
    if (pread(raw_.get(), packed.data(), size, static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(size) ||
        inflated_size(packed, chunkBytes) != static_cast<long long>(chunkBytes))
      return false;
  }
  return true;
}

bool Cooler::read_names(const std::string& name, std::vector<std::string>& names) const {
  Id dataset;
  hsize_t length;
  if (!open_dataset(name, dataset, length)) return false;
  Id fileType(H5Dget_type(dataset.get()), H5Tclose);
  if (!fileType.ok() || H5Tget_class(fileType.get()) != H5T_STRING)
    return problem("not a cooler: " + quoted(name) + " does not hold names");
  // The whole column is checked because every name is read.
  if (length > kMaxChromosomes || !storage_is_whole(dataset.get(), length, 0, length))
    return damaged(quoted(name));
  Id memoryType(H5Tcopy(H5T_C_S1), H5Tclose);
  names.clear();
  if (H5Tis_variable_str(fileType.get()) > 0) {
    std::vector<char*> text(length, nullptr);
    H5Tset_size(memoryType.get(), H5T_VARIABLE);
    if (H5Dread(dataset.get(), memoryType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0)
      return damaged(quoted(name));
    // Null entries become empty names.
    for (char* word : text) names.emplace_back(word ? word : "");
    Id space(H5Dget_space(dataset.get()), H5Sclose);
    // Returns the strings HDF5 allocated for the variable-length read.
    H5Dvlen_reclaim(memoryType.get(), space.get(), H5P_DEFAULT, text.data());
    return true;
  }
  const size_t size = H5Tget_size(fileType.get());
  if (size == 0 || size > kMaxNameLength) return damaged(quoted(name));
  // strnlen bounds each name by its slot, so a name that fills its slot needs no terminator.
  std::vector<char> text(length * size + 1, '\0');
  H5Tset_size(memoryType.get(), size);
  H5Tset_strpad(memoryType.get(), H5T_STR_NULLPAD);
  if (H5Dread(dataset.get(), memoryType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0)
    return damaged(quoted(name));
  for (hsize_t k = 0; k < length; ++k) {
    const char* word = text.data() + k * size;
    names.emplace_back(word, strnlen(word, size));
  }
  return true;
}

bool Cooler::find_chromosome() {
  std::vector<std::string> names;
  if (!read_names("chroms/name", names)) return false;
  // The first name equal to the bin file's chromosome is taken.
  const auto found = std::find(names.begin(), names.end(), request_.chromosome);
  if (found == names.end())
    return problem("no chromosome " + quoted(request_.chromosome) + " (the chromosome of bin file " +
                   quoted(request_.binFile) + "); it has " + join(names, 10));
  const hsize_t c = found - names.begin();
  std::vector<int64_t> offsets;
  hsize_t bins;
  Id starts;
  // Entries c and c + 1 bound the chromosome. Example: offsets 2490 and 4920 give lo 2490 and hi
  // 4920, 2430 bins.
  if (!read_slice("indexes/chrom_offset", c, 2, H5T_NATIVE_INT64, offsets) ||
      !open_dataset("bins/start", starts, bins))
    return false;
  lo = offsets[0];
  hi = offsets[1];
  // The range must lie within the bins column of the whole file.
  if (lo < 0 || hi < lo || static_cast<hsize_t>(hi) > bins)
    return problem("'indexes/chrom_offset' gives " + quoted(request_.chromosome) + " bins " +
                   std::to_string(lo) + " to " + std::to_string(hi) + " of " +
                   std::to_string(bins) + "; the file is damaged");
  return true;
}

bool Cooler::check_bins() const {
  const int64_t n = static_cast<int64_t>(request_.starts.size());
  std::vector<int64_t> starts, ends;
  // Only the bins both sides have are compared; their counts are compared after.
  const hsize_t common = static_cast<hsize_t>(std::min(n, hi - lo));
  if (!read_slice("bins/start", lo, common, H5T_NATIVE_INT64, starts) ||
      !read_slice("bins/end", lo, common, H5T_NATIVE_INT64, ends))
    return false;
  const std::string here = " of " + quoted(request_.chromosome);
  const std::string there = " in bin file " + quoted(request_.binFile);
  for (hsize_t k = 0; k < common; ++k)
    if (starts[k] != request_.starts[k] || ends[k] != request_.ends[k])
      return problem("bin " + std::to_string(k) + here + " is " + std::to_string(starts[k]) + "-" +
                     std::to_string(ends[k]) + " here but " + std::to_string(request_.starts[k]) +
                     "-" + std::to_string(request_.ends[k]) + there +
                     " (the bins must be the same)");
  // Example: 100 bins in the bin file, 98 equal ones here: the message names bin 98 as the first
  // that differs.
  if (hi - lo != n)
    return problem(quoted(request_.chromosome) + " has " + std::to_string(hi - lo) +
                   " bins here but " + std::to_string(n) + there + "; the first bin that differs" +
                   " is bin " + std::to_string(common));
  return true;
}

bool Cooler::read_weights(std::vector<double>& weights) const {
  const std::string column = "bins/" + request_.weight;
  if (H5Lexists(group_.get(), column.c_str(), H5P_DEFAULT) <= 0)
    return problem("no bin column " + quoted(request_.weight) + " of balancing weights (-W " +
                   request_.weight + "); balance the file (cooler balance) or leave out -W");
  if (!read_slice(column, lo, hi - lo, H5T_NATIVE_DOUBLE, weights)) return false;
  // Divisive weights are inverted so that balancing always multiplies: 2 becomes 0.5. A weight of
  // 0 becomes infinite, and read_cooler then drops its pixels as unusual.
  for (const char* name : kDivisiveWeights)
    if (request_.weight == name)
      for (double& w : weights) w = 1 / w;
  return true;
}

// Entries of a column that the file really holds: a chunked column may
// declare more entries than its written chunks hold, the rest reading as the
// fill value.
bool Cooler::stored_entries(const std::string& name, hsize_t& stored) const {
  Id dataset;
  hsize_t length;
  if (!open_dataset(name, dataset, length)) return false;
  Id layout(H5Dget_create_plist(dataset.get()), H5Pclose);
  Id type(H5Dget_type(dataset.get()), H5Tclose);
  if (!layout.ok() || !type.ok() || H5Tget_size(type.get()) == 0) return damaged(quoted(name));
  if (H5Pget_layout(layout.get()) != H5D_CHUNKED) {
    // Unchunked storage holds its bytes divided by the element size, at most the declared length.
    stored = std::min<hsize_t>(length, H5Dget_storage_size(dataset.get()) /
                                           H5Tget_size(type.get()));
    return true;
  }
  hsize_t chunk = 0, chunks = 0;
  Id space(H5Dget_space(dataset.get()), H5Sclose);
  if (H5Pget_chunk(layout.get(), 1, &chunk) != 1 || chunk == 0 || !space.ok() ||
      H5Dget_num_chunks(dataset.get(), space.get(), &chunks) < 0)
    return damaged(quoted(name));
  // Counts written chunks, not which ones. Example: length 100, chunk 64, one written chunk gives
  // 64; two give 100, capped at the length.
  stored = chunks > length / chunk ? length : chunks * chunk;
  return true;
}

// The pixels of the chromosome's rows, from 'indexes/bin1_offset', checked
// against what they can be before any is read: offsets that never decrease,
// no row with more pixels than it has cells on and right of the diagonal
// (bins counts every bin of the file), and pixel columns that hold them all.
bool Cooler::read_pixel_range(hsize_t& first, hsize_t& last) const {
  std::vector<int64_t> offsets;
  hsize_t bins;
  Id starts;
  // hi − lo + 1 offsets bound hi − lo rows: row k's pixels are offsets k to k + 1.
  if (!read_slice("indexes/bin1_offset", lo, hi - lo + 1, H5T_NATIVE_INT64, offsets) ||
      !open_dataset("bins/start", starts, bins))
    return false;
  const std::string rows = "'indexes/bin1_offset' gives " + quoted(request_.chromosome);
  if (offsets.front() < 0)
    return problem(rows + " a negative first pixel; the file is damaged");
  for (size_t k = 0; k + 1 < offsets.size(); ++k) {
    const int64_t row = lo + static_cast<int64_t>(k);
    const std::string where =
        rows + " row " + std::to_string(k) + " (bin " + std::to_string(row) + ")";
    if (offsets[k + 1] < offsets[k])
      return problem(where + " pixels " + std::to_string(offsets[k]) + " to " +
                     std::to_string(offsets[k + 1]) + ", which decrease; the file is damaged");
    // Example: with 1000 bins, row 998 can hold at most 2 pixels, (998, 998) and (998, 999).
    if (static_cast<hsize_t>(offsets[k + 1] - offsets[k]) > bins - static_cast<hsize_t>(row))
      return problem(where + " " + std::to_string(offsets[k + 1] - offsets[k]) +
                     " pixels, more than its " + std::to_string(bins - row) +
                     " cells from the diagonal on; the file is damaged");
  }
  for (const char* column : {"pixels/bin1_id", "pixels/bin2_id", "pixels/count"}) {
    hsize_t stored = 0;
    if (!stored_entries(column, stored)) return false;
    // The last offset must not pass the stored entries of any pixel column, so no pixel read is a
    // fill value.
    if (static_cast<hsize_t>(offsets.back()) > stored)
      return problem(rows + " pixels " + std::to_string(offsets.front()) + " to " +
                     std::to_string(offsets.back()) + ", but " + quoted(column) + " holds " +
                     std::to_string(stored) + " stored entries; the file is damaged");
  }
  first = offsets.front();
  last = offsets.back();
  return true;
}

bool Cooler::read_chunk(hsize_t first, hsize_t count, std::vector<int64_t>& bin1,
                        std::vector<int64_t>& bin2, std::vector<double>& counts) const {
  // The three columns are read over the same range, so entry k of each describes one pixel.
  return read_slice("pixels/bin1_id", first, count, H5T_NATIVE_INT64, bin1) &&
         read_slice("pixels/bin2_id", first, count, H5T_NATIVE_INT64, bin2) &&
         read_slice("pixels/count", first, count, H5T_NATIVE_DOUBLE, counts);
}

// Opens and checks a cooler against the request: what every read starts with.
bool open_checked(Cooler& cooler) {
  // HDF5 prints its error stack by default (per thread); ours speak instead.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // The order matters: find_chromosome needs the open group, and check_bins needs lo and hi.
  return cooler.open() && cooler.find_chromosome() && cooler.check_bins();
}

bool request_is_set(const CoolerRequest& request, const std::string& field) {
  // binSize is positive only when the request comes from a bin file, and a cooler is matched
  // against its bins.
  if (request.binSize > 0) return true;
  report_error("contact file " + quoted(field) + ": a cooler is read only for a bin file");
  return false;
}

}  // namespace

// The path before "::" must be longer than its suffix: "a.mcool::/resolutions/5000" names a
// cooler, and ".cool" alone does not.
bool names_cooler(const std::string& field) {
  const std::string path = field.substr(0, field.find("::"));
  auto ends_with = [&](const std::string& suffix) {
    return path.size() > suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with(".cool") || ends_with(".mcool");
}

bool check_cooler(const CoolerRequest& request, const std::string& field) {
  if (!request_is_set(request, field)) return false;
  // Held for the whole check, since every step calls HDF5.
  std::lock_guard<std::mutex> lock(hdf5Lock);
  Cooler cooler(field, request);
  std::vector<double> weights;
  // Weights are read only to show that the column exists and can be read.
  return open_checked(cooler) && (request.weight.empty() || cooler.read_weights(weights));
}

bool read_cooler(const CoolerRequest& request, const std::string& field, int n, int farthest,
                 const std::function<void(const PixelChunk&)>& consume,
                 text::UnusualValues& unusual) {
  if (!request_is_set(request, field)) return false;
  // A unique_lock, because it is released while each chunk is handed on.
  std::unique_lock<std::mutex> lock(hdf5Lock);
  Cooler cooler(field, request);
  std::vector<double> weights;
  hsize_t first = 0, last = 0;
  if (!open_checked(cooler) || (!request.weight.empty() && !cooler.read_weights(weights)) ||
      !cooler.read_pixel_range(first, last))
    return false;
  // The chromosome must have exactly the n bins the caller sized its structures for.
  if (cooler.hi - cooler.lo != n) {
    report_error("contact file " + quoted(field) + ": " + std::to_string(cooler.hi - cooler.lo) +
                 " bins, not the " + std::to_string(n) + " asked for");
    return false;
  }
  const int64_t lo = cooler.lo, hi = cooler.hi;
  // hi − lo exceeds any distance between two bins, so a negative farthest drops nothing.
  const int64_t cut = farthest < 0 ? hi - lo : farthest;
  std::vector<int64_t> bin1, bin2;
  std::vector<double> counts;
  PixelChunk chunk;
  for (hsize_t at = first; at < last; at += kChunkPixels) {
    if (!cooler.read_chunk(at, std::min(kChunkPixels, last - at), bin1, bin2, counts))
      return false;
    // The chunk is ours now: other files may be read while it is stored.
    lock.unlock();
    chunk.clear();
    for (size_t k = 0; k < bin1.size(); ++k) {
      // A row outside the chromosome means the index is wrong. The report is made with the lock
      // held again, as every other message about this file is.
      if (bin1[k] < lo || bin1[k] >= hi) {
        lock.lock();
        report_error("contact file " + quoted(field) + ": pixel " + std::to_string(at + k) +
                     " lies in row " + std::to_string(bin1[k]) + ", outside rows " +
                     std::to_string(lo) + " to " + std::to_string(hi - 1) +
                     " that 'indexes/bin1_offset' gives " + quoted(request.chromosome) +
                     "; the file is damaged");
        return false;
      }
      // A pixel whose column lies outside the chromosome is a contact with another chromosome and
      // is skipped.
      if (bin2[k] < lo || bin2[k] >= hi) continue;  // another chromosome
      const int i = static_cast<int>(bin1[k] - lo), j = static_cast<int>(bin2[k] - lo);
      // The cut is inclusive: farthest 9 keeps pairs 9 bins apart.
      if (std::abs(j - i) > cut) continue;
      double value = counts[k];
      if (!weights.empty()) {
        // A non-finite weight, such as one derived from 0, drops every pixel of its bin and is
        // counted.
        if (!std::isfinite(weights[i]) || !std::isfinite(weights[j])) {
          ++unusual.droppedByWeight;
          continue;
        }
        // In cooler's order: the product of the weights, times the count.
        value = weights[i] * weights[j] * value;
      }
      if (!std::isfinite(value)) {
        ++unusual.nonFinite;
        continue;
      }
      // Zero values are dropped without a count.
      if (value == 0) continue;
      // A value the text module refuses ends the whole reading with an error naming the pixel.
      if (!text::usable_contact_value(value)) {
        lock.lock();
        report_error("contact file " + quoted(field) + ": pixel " + std::to_string(at + k) +
                     " (bins " + std::to_string(i) + " and " + std::to_string(j) + " of " +
                     quoted(request.chromosome) + (weights.empty() ? "" : ", balanced") +
                     "): " + text::unusable_contact_value(value));
        return false;
      }
      // Negative values are kept and counted.
      if (value < 0) ++unusual.negative;
      chunk.i.push_back(i);
      chunk.j.push_back(j);
      chunk.value.push_back(value);
      // The raw count goes with the balanced value, as read_contact_counts hands both on.
      chunk.count.push_back(counts[k]);
    }
    // The consumer gets every chunk, even an empty one.
    consume(chunk);
    // The lock is taken again before the next chunk is read from the file.
    lock.lock();
  }
  return true;
}

}  // namespace io
