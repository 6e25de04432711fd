/*
 * Tests io::read_track, which reads chromosome, start, end and value records into one value per
 * bin for four 100 bp bins on chr2. read_track_text writes the text to a temporary file and
 * returns the status, the values and the captured standard error. The tests check the
 * overlap-weighted mean, NaN for bins no record covers, the skipping of header, comment and
 * other-chromosome lines, and errors that name the file and the line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io_test_helpers.h"
#include "test_support.h"

using io_testing::stderr_of;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Four bins of 100 bp on chr2.
const std::vector<int> kStarts = {0, 100, 200, 300};

// The status starts at -1, so a read that never sets it shows up as a failure.
struct Track {
  int status = -1;
  std::vector<double> values;
  std::string err;
};

Track read_track_text(const std::string &text) {
  TempDir dir;
  write_file(dir.file("gc.bedGraph"), text);
  Track track;
  track.err = stderr_of([&] {
    track.status = io::read_track(dir.file("gc.bedGraph"), "chr2", kStarts, 100, track.values);
  });
  return track;
}

// Bin 1 (100–200) has 0.2 over 50 bp and 0.6 over 50 bp, so (0.2·50 + 0.6·50) / 100 = 0.4. Bin 3
// is covered only over 300–350, yet gives 0.5, so the mean is taken over the covered part. Records
// may come out of order, and a record with CRLF is read.
TEST(ReadTrack, OverlapWeightedMeanPerBinNaNWhereNoRecordLies) {
  const Track track = read_track_text(
      "track type=bedGraph name=gc\n"
      "# a comment\n"
      "chr1\t0\t400\t0.9\n"
      "chr2\t0\t100\t0.4\r\n"
      "chr2\t150\t200\t0.6\n"
      "chr2\t100\t150\t0.2\n"
      "chr2 300 350 5e-1\n");
  ASSERT_EQ(track.status, 0) << track.err;
  EXPECT_EQ(track.err, "");
  ASSERT_EQ(track.values.size(), 4u);
  EXPECT_DOUBLE_EQ(track.values[0], 0.4);
  EXPECT_DOUBLE_EQ(track.values[1], 0.4);  // half at 0.2, half at 0.6
  EXPECT_TRUE(std::isnan(track.values[2]));
  EXPECT_DOUBLE_EQ(track.values[3], 0.5);
}

// Each message is matched as a substring starting at the file name, so only its beginning has to
// be given.
TEST(ReadTrack, BadInputIsAnErrorNamingFileAndLine) {
  struct Case {
    const char *what;
    std::string text;
    std::string message;  // after "<dir>/gc.bedGraph"
  };
  const std::vector<Case> cases = {
      {"three fields", "chr2 0 100 0.4\nchr2 100 200\n",
       " line 2: record \"chr2 100 200\": expected four fields: chromosome, "
       "start, end, value"},
      {"five fields", "chr2 0 100 0.4 x\n", " line 1: record \"chr2 0 100 0.4 x\": expected four"},
      {"a word for a value", "chr2 0 100 high\n",
       " line 1: record \"chr2 0 100 high\": the value 'high' is not a number"},
      {"not finite", "chr2 0 100 0.4\nchr2 100 200 nan\n",
       " line 2: record \"chr2 100 200 nan\": the value 'nan' is not finite"},
      {"empty record", "chr2 100 100 0.4\n",
       " line 1: record \"chr2 100 100 0.4\": the end must be greater"},
      {"overlap, named at the later line", "chr2 100 200 0.4\nchr2 0 150 0.3\n",
       " line 2: the record overlaps that of line 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Track track = read_track_text(c.text);
    EXPECT_EQ(track.status, 1);
    EXPECT_NE(track.err.find("gc.bedGraph" + c.message), std::string::npos) << track.err;
  }
}

// Records only on another chromosome are an error, and so is a file that cannot be opened; both
// return status 1.
TEST(ReadTrack, ATrackOfAnotherChromosomeOrAMissingFileIsAnError) {
  const Track other = read_track_text("chr1 0 100 0.4\n");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("has no record on chr2, the chromosome of the bin file"),
            std::string::npos)
      << other.err;

  std::vector<double> values;
  std::string err = stderr_of([&] {
    EXPECT_EQ(io::read_track("/nonexistent/gc.bedGraph", "chr2", kStarts, 100, values), 1);
  });
  EXPECT_NE(err.find("cannot open track file '/nonexistent/gc.bedGraph'"), std::string::npos)
      << err;
}

}  // namespace
