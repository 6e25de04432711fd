// The cooler reader on a tiny cooler written here with HDF5 (two chromosomes,
// pairs between them, a short last bin, a masked bin), and on damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <hdf5.h>

#include "contact_sources.h"
#include "io_cooler.h"
#include "test_support.h"

namespace {

using Pixel = std::tuple<int, int, double>;

// chrA: bins 0-2; chrB: bins 3-7, its last bin 50 bp. Pixels by (bin1, bin2),
// two of them between the chromosomes and one of value 0.
const std::vector<int64_t> kBin1 = {0, 0, 0, 1, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7};
const std::vector<int64_t> kBin2 = {0, 2, 4, 1, 5, 3, 4, 7, 4, 6, 5, 7, 7, 7};
const std::vector<int32_t> kCount = {1, 2, 9, 3, 4, 5, 6, 7, 8, 0, 2, 3, 1, 4};
const std::vector<int64_t> kBin1Offset = {0, 3, 4, 5, 8, 10, 12, 13, 14};
const std::vector<double> kWeight = {1, 1, 1, 0.5, 2, NAN, 1.5, 0.25};

// A column of `declared` entries (all the values when 0), of which only the
// first `written` values are stored (all when 0); the rest were never written.
template <typename Value>
void write_column(hid_t group, const char* name, hid_t type, const std::vector<Value>& values,
                  hsize_t declared = 0, hsize_t written = 0) {
  const hsize_t n = declared ? declared : values.size(), chunk = std::min<hsize_t>(n, 4);
  hsize_t stored = written ? written : values.size();
  const hid_t space = H5Screate_simple(1, &n, nullptr);
  const hid_t layout = H5Pcreate(H5P_DATASET_CREATE);
  // Compressed in small chunks, as cooler writes its columns.
  H5Pset_chunk(layout, 1, &chunk);
  H5Pset_deflate(layout, 6);
  const hid_t dataset = H5Dcreate2(group, name, type, space, H5P_DEFAULT, layout, H5P_DEFAULT);
  const hid_t memory = H5Screate_simple(1, &stored, nullptr);
  const hsize_t first = 0;
  H5Sselect_hyperslab(space, H5S_SELECT_SET, &first, nullptr, &stored, nullptr);
  H5Dwrite(dataset, type, memory, space, H5P_DEFAULT, values.data());
  H5Sclose(memory);
  H5Dclose(dataset);
  H5Pclose(layout);
  H5Sclose(space);
}

void write_names(hid_t group, const char* name, const std::vector<std::string>& names) {
  const size_t size = 8;
  std::vector<char> text(names.size() * size, '\0');
  for (size_t k = 0; k < names.size(); ++k) names[k].copy(text.data() + k * size, size);
  const hsize_t n = names.size();
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, size);
  H5Tset_strpad(type, H5T_STR_NULLPAD);
  const hid_t space = H5Screate_simple(1, &n, nullptr);
  const hid_t dataset = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data());
  H5Dclose(dataset);
  H5Sclose(space);
  H5Tclose(type);
}

// Pixel columns that declare more entries than they store, and the last
// entry of 'indexes/bin1_offset'; zeros: as the tiny cooler has them.
struct PixelDamage {
  hsize_t declared = 0, written = 0;
  int64_t lastOffset = 0;
};

// The tiny cooler in `group` ("/" for a .cool, "/resolutions/100" for a .mcool).
void write_cooler(const std::string& path, const std::string& group,
                  const PixelDamage& damage = {},
                  const std::vector<double>& weights = kWeight) {
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t parents = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(parents, 1);
  const hid_t root = group == "/" ? H5Gopen2(file, "/", H5P_DEFAULT)
                                  : H5Gcreate2(file, group.c_str(), parents, H5P_DEFAULT,
                                               H5P_DEFAULT);
  auto subgroup = [&](const char* name) {
    return H5Gcreate2(root, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  };
  const hid_t chroms = subgroup("chroms"), bins = subgroup("bins"), pixels = subgroup("pixels"),
              indexes = subgroup("indexes");
  write_names(chroms, "name", {"chrA", "chrB"});
  write_column(chroms, "length", H5T_NATIVE_INT64, std::vector<int64_t>{300, 450});
  write_column(bins, "start", H5T_NATIVE_INT64, std::vector<int64_t>{0, 100, 200, 0, 100, 200, 300, 400});
  write_column(bins, "end", H5T_NATIVE_INT64, std::vector<int64_t>{100, 200, 300, 100, 200, 300, 400, 450});
  write_column(bins, "weight", H5T_NATIVE_DOUBLE, weights);
  write_column(pixels, "bin1_id", H5T_NATIVE_INT64, kBin1, damage.declared, damage.written);
  write_column(pixels, "bin2_id", H5T_NATIVE_INT64, kBin2, damage.declared, damage.written);
  write_column(pixels, "count", H5T_NATIVE_INT32, kCount, damage.declared, damage.written);
  write_column(indexes, "chrom_offset", H5T_NATIVE_INT64, std::vector<int64_t>{0, 3, 8});
  std::vector<int64_t> offsets = kBin1Offset;
  if (damage.lastOffset) offsets.back() = damage.lastOffset;
  write_column(indexes, "bin1_offset", H5T_NATIVE_INT64, offsets);
  for (hid_t g : {chroms, bins, pixels, indexes, root}) H5Gclose(g);
  H5Pclose(parents);
  H5Fclose(file);
}

io::CoolerRequest chrB(const std::string& weight = "") {
  return {"chrB.bed", "chrB", 100, {0, 100, 200, 300, 400}, {100, 200, 300, 400, 450}, weight};
}

struct Reading {
  bool ok = false;
  std::vector<Pixel> pixels;
  io::text::UnusualValues unusual;
  std::string err;
};

Reading read(const std::string& field, int farthest = -1,
             const io::CoolerRequest& request = chrB()) {
  Reading r;
  testing::internal::CaptureStderr();
  r.ok = io::read_cooler(
      request, field, 5, farthest,
      [&](const io::PixelChunk& c) {
        for (size_t k = 0; k < c.i.size(); ++k) r.pixels.emplace_back(c.i[k], c.j[k], c.value[k]);
      },
      r.unusual);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

const std::vector<Pixel> kRawChrB = {{0, 0, 5}, {0, 1, 6}, {0, 4, 7}, {1, 1, 8},
                                     {2, 2, 2}, {2, 4, 3}, {3, 4, 1}, {4, 4, 4}};

TEST(CoolerField, NamesACoolerByTheFilePartOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"x.cool", true},  {"dir/x.mcool", true}, {"x.mcool::/resolutions/10000", true},
      {"x.cool.txt", false}, {"cool", false}, {".cool", false},
      {"x.txt::a.cool", false}, {"x.contacts.txt.gz", false}};
  for (const auto& [field, cooler] : cases) EXPECT_EQ(io::names_cooler(field), cooler) << field;
}

TEST(CoolerReader, ReadsOneChromosomeRawBalancedAndWithinADistance) {
  testing_support::TempDir dir;
  write_cooler(dir.file("x.cool"), "/");
  write_cooler(dir.file("x.mcool"), "/resolutions/100");

  for (const std::string& field : {dir.file("x.cool"), dir.file("x.mcool"),
                                  dir.file("x.mcool") + "::/resolutions/100"}) {
    const Reading raw = read(field);
    ASSERT_TRUE(raw.ok) << raw.err;
    EXPECT_EQ(raw.pixels, kRawChrB) << field;  // other chromosome and the 0 left out
  }
  const Reading near = read(dir.file("x.cool"), 1);
  EXPECT_EQ(near.pixels, (std::vector<Pixel>{{0, 0, 5}, {0, 1, 6}, {1, 1, 8}, {2, 2, 2},
                                             {3, 4, 1}, {4, 4, 4}}));

  // Weights 0.5, 2, NaN, 1.5, 0.25: the masked bin's pairs are counted, not read.
  const Reading balanced = read(dir.file("x.cool"), -1, chrB("weight"));
  ASSERT_TRUE(balanced.ok) << balanced.err;
  EXPECT_EQ(balanced.pixels, (std::vector<Pixel>{{0, 0, 1.25}, {0, 1, 6}, {0, 4, 0.875},
                                                 {1, 1, 32}, {3, 4, 0.375}, {4, 4, 0.25}}));
  EXPECT_EQ(balanced.unusual.droppedByWeight, 2);
}

// The contact sources: a field names a cooler by its file part, anything else
// is text; every read gets its request, so reads with different requests
// (raw and balanced) can follow each other in one process.
TEST(ContactSources, EachFieldReadAsItsSourceWithTheRequestGiven) {
  testing_support::TempDir dir;
  write_cooler(dir.file("x.cool"), "/");
  testing_support::write_file(dir.file("x.txt"), "0 1 6\n");
  EXPECT_EQ(io::source_of(dir.file("x.cool")), io::ContactSource::cooler);
  EXPECT_EQ(io::source_of(dir.file("x.txt")), io::ContactSource::text);

  auto pixels = [&](const std::string& field, const io::CoolerRequest& request) {
    std::vector<Pixel> read;
    EXPECT_TRUE(io::read_contact_file(request, field, 5, [&](int i, int j, double value) {
      read.emplace_back(i, j, value);
    }));
    return read;
  };
  EXPECT_EQ(pixels(dir.file("x.cool"), chrB()), kRawChrB);
  EXPECT_EQ(pixels(dir.file("x.cool"), chrB("weight")).size(), 6u);
  EXPECT_EQ(pixels(dir.file("x.cool"), chrB()), kRawChrB);
  EXPECT_EQ(pixels(dir.file("x.txt"), io::CoolerRequest{}), (std::vector<Pixel>{{0, 1, 6}}));

  EXPECT_TRUE(io::check_contact_file(chrB(), dir.file("x.cool")));
  EXPECT_TRUE(io::check_contact_file(io::CoolerRequest{}, dir.file("x.txt")));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(io::check_contact_file(io::CoolerRequest{}, dir.file("x.cool")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kaven: error: contact file '" + dir.file("x.cool") +
                "': a cooler is read only for a bin file\n");
}

// Truncated copies are refused. Copies with one byte changed, at offsets all
// through the file, are refused with one message naming them, or read into
// pixels of the chromosome: HDF5 keeps no checksum of its own records, so a
// changed record may lead to other data of the file without any sign of it.
// Never a crash (the sanitizers watch the reads), never HDF5's own error print.
TEST(CoolerReader, DamagedFilesAreRefusedOrReadWithoutHarm) {
  testing_support::TempDir dir;
  write_cooler(dir.file("x.cool"), "/");
  std::ifstream in(dir.file("x.cool"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  struct Copy {
    std::string bytes;
    bool truncated;
  };
  std::vector<Copy> damaged;
  for (size_t size = 0; size < good.size(); size += good.size() / 16 + 1)
    damaged.push_back({good.substr(0, size), true});
  for (size_t at = 0; at < good.size(); at += 37) {
    damaged.push_back({good, false});
    damaged.back().bytes[at] ^= 0x5a;
  }
  const std::string field = dir.file("damaged.cool");
  for (size_t k = 0; k < damaged.size(); ++k) {
    SCOPED_TRACE("copy " + std::to_string(k) + " of " + std::to_string(damaged.size()));
    testing_support::write_file(field, damaged[k].bytes);
    const Reading r = read(field);
    EXPECT_EQ(r.err.find("HDF5-DIAG"), std::string::npos) << r.err;
    if (damaged[k].truncated) {
      EXPECT_FALSE(r.ok);
    }
    if (!r.ok) {
      EXPECT_NE(r.err.find("error: contact file '" + field + "': "), std::string::npos) << r.err;
    }
    for (const auto& [i, j, value] : r.pixels) {
      EXPECT_TRUE(i >= 0 && i < 5 && j >= 0 && j < 5) << i << " " << j;
      EXPECT_TRUE(std::isfinite(value) && value != 0) << value;
    }
  }
}

// Declared sizes are checked against what the file holds before any pixel is
// read: pixel columns grown to 2^31 or 2^40 entries that were never written,
// with the last row's offset pointing there, are refused at once (reading them
// as fill values took minutes to hours); so are columns that store fewer
// entries than the offsets give.
TEST(CoolerReader, DeclaredPixelsBeyondTheRowsOrTheStoredColumnsAreRefused) {
  testing_support::TempDir dir;
  const std::string rows = "error: contact file '" + dir.file("x.cool") +
                           "': 'indexes/bin1_offset' gives 'chrB' ";
  struct Case {
    PixelDamage damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{hsize_t(1) << 31, 0, int64_t(1) << 31},
       rows + "row 4 (bin 7) 2147483635 pixels, more than its 1 cells from the diagonal on; "
              "the file is damaged"},
      {{hsize_t(1) << 40, 0, int64_t(1) << 40},
       rows + "row 4 (bin 7) 1099511627763 pixels, more than its 1 cells from the diagonal on; "
              "the file is damaged"},
      {{14, 8, 0},
       rows + "pixels 5 to 14, but 'pixels/bin1_id' holds 8 stored entries; the file is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_cooler(dir.file("x.cool"), "/", c.damage);
    const Reading r = read(dir.file("x.cool"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "kaven: " + c.message + "\n");
    EXPECT_TRUE(r.pixels.empty());
  }
}

// Balanced values beyond what the arithmetic takes are refused, naming the
// pixel, its bins and the value, as a text file's are; raw counts of the same
// cooler are read.
TEST(CoolerReader, BalancedValuesBeyondTheArithmeticAreRefused) {
  testing_support::TempDir dir;
  std::vector<double> weights = kWeight;
  weights[4] = 1e30;  // chrB's bin 1
  write_cooler(dir.file("x.cool"), "/", {}, weights);
  EXPECT_TRUE(read(dir.file("x.cool")).ok);
  const Reading r = read(dir.file("x.cool"), -1, chrB("weight"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "kaven: error: contact file '" + dir.file("x.cool") +
                       "': pixel 8 (bins 1 and 1 of 'chrB', balanced): the value 8e+60 is out of "
                       "range: a contact value is 0 or of a magnitude from 1e-50 to 1e+50\n");
}

}  // namespace

// HDF5 1.10 loses a little memory on some of the damaged files above, inside
// its own error paths; the leak checker of the sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5\n"; }
