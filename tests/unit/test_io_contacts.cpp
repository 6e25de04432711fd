/*
 * Tests the contact-file readers. Each record "i j value" names two bins, and a map sends each bin
 * to a matrix row or to −1 when the bin is removed. The readers covered are the triplet (COO)
 * reader limited by distance, the CSR band reader, and read_band_file. read_band_file keeps the
 * records, per-bin counts and its messages, so that map_from_counts and band_matrix_csr can work
 * from a single reading. Also covered is the dense reader, which stores both orientations. Unfit
 * matrices give status 1 and file problems give status 2, both reported on stderr, which the
 * stderr_of helper captures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gsl/gsl_spmatrix.h>

#include "io.h"
#include "io_test_helpers.h"
#include "test_support.h"

using io_testing::kTextOnly;
using io_testing::region_map;
using io_testing::RegionMap;
using io_testing::stderr_of;
using io_testing::Triplets;
using testing_support::StdoutCapture;
using testing_support::TempDir;
using testing_support::to_rows;
using testing_support::write_file;


namespace {

// 14 bins, bin 11 removed: bins 10, 12, 13 are rows 0, 1, 2 of the matrix.
const std::vector<int> kMapWithoutBin11 = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 1, 2};
// Records within and beyond a distance of 3, one through the removed bin, a
// cell listed twice (the later value wins) and an explicit zero.
const char* const kBandRecords =
    "10 12 2\n10 13 7\n11 12 4\n12 11 4\n12 13 -1\n13 13 0\n12 10 5\n";

// Worked through: 10–12 is rows 0, 1 at distance 2 and is kept. 10–13 at distance 3 is dropped.
// Both records through bin 11 are dropped. 12–13 gives rows 1, 2 with value −1. 13–13 gives an
// explicit zero. 12–10 then overwrites rows 0, 1 with 5.
TEST(ReadCooWithinDistance, KeepsKeptPairsCloserThanTheLimitLastValueWins) {
  TempDir dir;
  std::vector<int> map = kMapWithoutBin11;
  write_file(dir.file("c.txt"), kBandRecords);
  Triplets X(3, 3);
  int status = -1;
  std::string err = stderr_of([&] {
    // The arguments are the format, the file, the distance limit 3, the target matrix, the bin map
    // and the bin count 14.
    status = io::read_into_coo_matrix_within_distance(kTextOnly, dir.file("c.txt"), 3, X.m, map.data(), 14);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(X.dense(), (std::vector<std::vector<double>>{{0, 5, 0}, {5, 0, -1}, {0, -1, 0}}));
  // (13, 13, 0) is stored as an explicit element: 5, 5, -1, -1 and the zero.
  EXPECT_EQ(X.m->nz, 5u);
}

TEST(ReadBandMatrixCsr, HoldsTheSameElementsAsTheTripletReaderInRowOrder) {
  TempDir dir;
  std::vector<int> map = kMapWithoutBin11;
  const std::string records = kBandRecords;
  write_file(dir.file("c.txt"), records);
  Triplets coo(3, 3);
  ASSERT_EQ(io::read_into_coo_matrix_within_distance(kTextOnly, dir.file("c.txt"), 3, coo.m, map.data(), 14), 0);
  // The final 3 is the matrix size, which is the number of kept bins.
  gsl_spmatrix* csr = io::read_band_matrix_csr(kTextOnly, dir.file("c.txt"), 3, map.data(), 14, 3);
  ASSERT_NE(csr, nullptr);
  EXPECT_TRUE(GSL_SPMATRIX_ISCSR(csr));
  EXPECT_EQ(csr->nz, coo.m->nz);
  std::vector<std::vector<double>> dense(3, std::vector<double>(3, 0.0));
  for (int r = 0; r < 3; ++r)
    for (int k = csr->p[r]; k < csr->p[r + 1]; ++k) {
      if (k > csr->p[r]) {
        // Column indices within a row must rise strictly, which means sorted and with no
        // duplicates.
        EXPECT_LT(csr->i[k - 1], csr->i[k]);
      }
      dense[r][csr->i[k]] = csr->data[k];
    }
  EXPECT_EQ(dense, coo.dense());
  gsl_spmatrix_free(csr);

  std::string err = stderr_of([&] {
    // A missing file gives null, and the message names the file.
    EXPECT_EQ(io::read_band_matrix_csr(kTextOnly, dir.file("none.txt"), 3, map.data(), 14, 3), nullptr);
  });
  EXPECT_NE(err.find("none.txt"), std::string::npos) << err;
}

// Reading each file once (the boundary program's default build) gives the
// filter's map, its messages and the band of reading the files twice.
TEST(ReadBandFile, GivesTheMapMessagesAndBandOfTheTwoReadings) {
  TempDir dir;
  write_file(dir.file("a.txt"), "0 0 1\n0 1 2\n1 2 nan\n2 3 4\n3 3 -1\n0 3 5\n");
  write_file(dir.file("b.txt"), "0 1 1\n1 1 3\n2 2 1\n3 3 1\n1 2 inf\n");
  const std::vector<std::string> files{dir.file("a.txt"), dir.file("b.txt")};
  // This is the reference: filtering by reading each file separately, as the boundary program
  // otherwise does.
  const RegionMap twice = region_map(4, files, 1, 0.4);
  ASSERT_EQ(twice.status, 0);

  std::vector<io::BandFile> bands;
  std::string printed = stderr_of([&] {
    for (const std::string& file : files) bands.push_back(io::read_band_file(kTextOnly, file, 4, 2, 1));
  });
  // read_band_file stores its messages in the result. Concatenated in file order, they must equal
  // what the filter printed.
  EXPECT_EQ(printed, "") << "messages are kept, not printed";
  std::vector<std::vector<double>> nonzero;
  std::string messages;
  for (const io::BandFile& band : bands) {
    EXPECT_TRUE(band.ok);
    nonzero.push_back(band.nonzero);
    messages += band.messages;
  }
  EXPECT_EQ(messages, twice.err);
  std::vector<int> map(4, -9);
  int N = -1;
  io::map_from_counts(4, map.data(), N, 1, 0.4, nonzero);
  EXPECT_EQ(map, twice.map);
  EXPECT_EQ(map, (std::vector<int>{0, -1, -1, 1})) << "bins 1 and 2 filtered out";
  EXPECT_EQ(N, twice.N);

  for (size_t t = 0; t < files.size(); ++t) {
    // The CSR built from the stored records must match a second read of the file in row pointers,
    // columns and values alike.
    gsl_spmatrix* once = io::band_matrix_csr(bands[t].records, map.data(), N);
    gsl_spmatrix* read = io::read_band_matrix_csr(kTextOnly, files[t], 2, map.data(), 4, N);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(once->nz, read->nz);
    EXPECT_EQ(std::vector<int>(once->p, once->p + N + 1), std::vector<int>(read->p, read->p + N + 1));
    EXPECT_EQ(std::vector<int>(once->i, once->i + once->nz), std::vector<int>(read->i, read->i + read->nz));
    EXPECT_EQ(std::vector<double>(once->data, once->data + once->nz),
              std::vector<double>(read->data, read->data + read->nz));
    gsl_spmatrix_free(once);
    gsl_spmatrix_free(read);
  }

  // A pair repeated (in either orientation) is kept once, with its last
  // value, and still counts for the filter each time.
  write_file(dir.file("c.txt"), "0 1 5\n0 1 6\n1 0 7\n1 1 2\n0 1 8\n0 1 9\n");
  const io::BandFile repeated = io::read_band_file(kTextOnly, dir.file("c.txt"), 4, 2, 1);
  ASSERT_TRUE(repeated.ok);
  std::vector<std::vector<double>> records;
  for (const io::BandFile::Record& r : repeated.records) records.push_back({double(r.i), double(r.j), r.value});
  // Consecutive records of one pair, in either orientation, collapse into one record holding the
  // last value: 5, 6, 7 become 7 and 8, 9 become 9.
  EXPECT_EQ(records, (std::vector<std::vector<double>>{{0, 1, 7}, {1, 1, 2}, {0, 1, 9}}));
  // These are counts of records per bin, not sums. Bin 0 appears in five records. Bin 1 appears in
  // the same five, and the diagonal record 1–1 adds 2 for it, giving 7.
  EXPECT_EQ(repeated.nonzero, (std::vector<double>{5, 7, 0, 0}));

  const io::BandFile missing = io::read_band_file(kTextOnly, dir.file("none.txt"), 4, 2, 1);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.messages.find("cannot open contact file"), std::string::npos);
}

TEST(ReadCooWithinDistance, UnfitMatrixIsRejectedBeforeReading) {
  std::vector<int> map(5, 0);
  Triplets rect(4, 5);
  // A rectangular triplet matrix and a CSR matrix must both be refused.
  gsl_spmatrix* csr = gsl_spmatrix_alloc_nzmax(4, 4, 4, GSL_SPMATRIX_CSR);
  for (gsl_spmatrix* X : {rect.m, csr}) {
    StdoutCapture out;
    int status = -1;
    std::string err = stderr_of([&] {
      status = io::read_into_coo_matrix_within_distance(kTextOnly, "/nonexistent/c.txt", 3, X, map.data(), 5);
    });
    EXPECT_EQ(status, 1);
    // Nothing reaches stdout. The message names the matrix, not a missing file, which shows the
    // check runs before the file is opened.
    EXPECT_EQ(out.finish(), "");
    // An error like any other, and the file is not opened (it does not exist).
    EXPECT_EQ(err, "kaven: error: cannot read contact file '/nonexistent/c.txt': the matrix to "
                   "read it into is not a square triplet (COO) matrix\n");
  }
  gsl_spmatrix_free(csr);
}

TEST(ReadCooWithinDistance, FileProblemsAreErrors) {
  TempDir dir;
  std::vector<int> map{0, 1};
  Triplets X(2, 2);
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_into_coo_matrix_within_distance(kTextOnly, dir.file("no.txt"), 3, X.m, map.data(), 2);
  });
  // Status 2 marks a file problem, as opposed to 1 for an unfit matrix.
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("cannot open contact file '" + dir.file("no.txt") + "'"), std::string::npos);

  write_file(dir.file("c.txt"), "0 1 3\n0 2 1\n");
  err = stderr_of([&] {
    status = io::read_into_coo_matrix_within_distance(kTextOnly, dir.file("c.txt"), 3, X.m, map.data(), 2);
  });
  EXPECT_EQ(status, 2);
  // With two bins, bin 2 is out of range. The message gives the line number and the record text.
  EXPECT_NE(err.find("line 2: record \"0 2 1\": bin 2 is outside 0-1"), std::string::npos);
}

TEST(ReadDenseNonzeroRows, StoresBothOrientationsOfKeptPairsOnly) {
  TempDir dir;
  std::vector<int> map{0, -1, 1, 2};
  // Worked through with the map 0→0, 1→removed, 2→1, 3→2: 0–2 sets rows 0, 1 to 1.5. 1–2 is
  // dropped. 3–3 sets (2, 2) to 4. 2–0 overwrites rows 0, 1 with 2.5. 0–3 writes an explicit 0 at
  // (0, 2) and (2, 0).
  write_file(dir.file("c.txt"), "0 2 1.5\n1 2 9\n3 3 4\n2 0 2.5\n0 3 0\n");
  auto X = testing_support::make_matrix({{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}});
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_sparse_matrix_nonzero_rows_only(kTextOnly, dir.file("c.txt"), X.get(), map.data(), 4);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  // Unlisted pairs keep what they held.
  EXPECT_EQ(to_rows(X.get()),
            (std::vector<std::vector<double>>{{-1, 2.5, 0}, {2.5, -1, -1}, {0, -1, 4}}));
}

TEST(ContactReaders, StoreNoNonFiniteValueButNegativeOnesAsGivenSilently) {
  TempDir dir;
  std::vector<int> map{0, 1};
  // A non-finite value is as if the record were missing: the earlier 2 stays.
  write_file(dir.file("c.txt"), "0 1 2\n0 1 nan\n0 0 inf\n1 1 -3\n1 1 -Infinity\n");
  auto dense = testing_support::make_matrix({{0, 0}, {0, 0}});
  Triplets coo(2, 2);
  std::string err = stderr_of([&] {
    EXPECT_EQ(io::read_sparse_matrix_nonzero_rows_only(kTextOnly, dir.file("c.txt"), dense.get(), map.data(), 2), 0);
    EXPECT_EQ(io::read_into_coo_matrix_within_distance(kTextOnly, dir.file("c.txt"), 5, coo.m, map.data(), 2), 0);
  });
  const std::vector<std::vector<double>> expected{{0, 2}, {2, -3}};
  EXPECT_EQ(to_rows(dense.get()), expected);
  EXPECT_EQ(coo.dense(), expected);
  // The three stored elements are (0, 1), (1, 0) and (1, 1).
  EXPECT_EQ(coo.m->nz, 3u);
  EXPECT_EQ(err, "") << "the region filter, which reads the file first, reports the values";
}

TEST(ReadDenseNonzeroRows, FileProblemsAreErrorsAndNothingOutsideIsWritten) {
  TempDir dir;
  std::vector<int> map{0, 1};
  write_file(dir.file("c.txt"), "0 1 3\n\n1 -2 1\n");
  auto X = testing_support::make_matrix({{0, 0}, {0, 0}});
  int status = -1;
  std::string err = stderr_of([&] {
    status = io::read_sparse_matrix_nonzero_rows_only(kTextOnly, dir.file("c.txt"), X.get(), map.data(), 2);
  });
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find(dir.file("c.txt") + " line 3: record \"1 -2 1\": bin -2 is outside 0-1"),
            std::string::npos);
  // The first record was already written in both orientations before the error, and it stays.
  EXPECT_EQ(to_rows(X.get()), (std::vector<std::vector<double>>{{0, 3}, {3, 0}}));

  err = stderr_of([&] {
    status = io::read_sparse_matrix_nonzero_rows_only(kTextOnly, dir.file("x.txt"), X.get(), map.data(), 2);
  });
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("cannot open contact file"), std::string::npos);
}

}  // namespace
