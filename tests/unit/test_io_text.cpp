/*
 * Tests the readers of contact, metadata and tree text files through the io helpers. Each test
 * writes a file into a temporary directory, runs a reader with its standard error captured, and
 * compares the status, the values read and the exact message text. The contact tests cover which
 * spellings of a value are non-finite, out of range or malformed, and that each line holds exactly
 * one record; one test uses the standard stream extraction over the same text as the oracle. The
 * input-file tests check that byte-order marks, CRLF, blank lines, trailing blanks, a missing
 * final line end and gzip (including two members) give the clean file's result. They also check
 * that large files are read across the reader's window and that damaged gzip data is reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "io.h"
#include "io_test_helpers.h"
#include "test_support.h"

using io_testing::kTextOnly;
using io_testing::Metadata;
using io_testing::read_metadata_file;
using io_testing::read_tree_file;
using io_testing::region_map;
using io_testing::RegionMap;
using io_testing::stderr_of;
using io_testing::Tree;
using io_testing::Triplets;
using testing_support::TempDir;
using testing_support::to_rows;
using testing_support::write_file;


namespace {

TEST(ContactValues, EverySpellingOfNonFiniteIsReadOthersAreAnError) {
  struct Case {
    const char* value;
    bool nonFinite;  // else: the record does not parse
  };
  const std::vector<Case> cases = {
      {"nan", true},  {"NaN", true},  {"-nan", true},   {"+NAN", true},     {"inf", true},
      {"Inf", true},  {"-inf", true}, {"+inf", true},   {"infinity", true}, {"-INFINITY", true},
      {"nanx", false}, {"inf5", false}, {"infinite", false}, {"nan(1)", false}, {"-", false},
      {"1e999", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    write_file(dir.file("c.txt"), std::string("0 0 1\n1 1 ") + c.value + "\n1 1 2\n");
    RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
    // A nonzero status is expected exactly for the spellings that must not parse.
    EXPECT_EQ(r.status != 0, !c.nonFinite);
    if (c.nonFinite) {
      EXPECT_EQ(r.map, (std::vector<int>{0, 1}));
    }
    // The taken spellings give a warning and the others an error with the line and the record;
    // both carry the "kaven: " prefix and end in a newline.
    const std::string message =
        c.nonFinite ? "warning: " + dir.file("c.txt") + ": 1 non-finite value (nan/inf) was ignored"
                    : "error: " + dir.file("c.txt") + " line 2: cannot read record \"1 1 " +
                          c.value + "\" (a record is: bin bin value)";
    EXPECT_EQ(r.err, "kaven: " + message + "\n");
  }
}

// Values whose squares and reciprocals the arithmetic cannot take are refused
// with the file, the line, the record and the value; the bounds themselves
// are taken.
TEST(ContactValues, ValuesBeyondWhatTheArithmeticTakesAreRefused) {
  const struct {
    const char* value;
    // The value as the message prints it, with six significant digits; for example, 5e-324 prints
    // as 4.94066e-324.
    const char* shown;  // "" when the value is taken
  } cases[] = {
      {"1e308", "1e+308"}, {"-1e51", "-1e+51"}, {"5e-324", "4.94066e-324"},
      {"-1e-51", "-1e-51"}, {"1e50", ""},       {"1e-50", ""}, {"0", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    write_file(dir.file("c.txt"), std::string("0 0 1\n1 1 1\n0 1 ") + c.value + "\n");
    const RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
    // Zero and the bounds 1e50 and 1e-50 are taken; 1e308, -1e51, 5e-324 and -1e-51 lie outside
    // and are refused.
    EXPECT_EQ(r.status != 0, *c.shown != '\0');
    EXPECT_EQ(r.err, *c.shown == '\0' ? ""
                                      : "kaven: error: " + dir.file("c.txt") +
                                            " line 3: record \"0 1 " + c.value + "\": the value " +
                                            c.shown +
                                            " is out of range: a contact value is 0 or of a "
                                            "magnitude from 1e-50 to 1e+50\n");
  }
}

// One record per line: a line with fewer or more than the three fields is
// refused by its line, whichever way it is spelled (the quick path and the
// extractions), never read as a record made of parts of two lines. Blank
// lines are fine.
TEST(ContactRecords, ALineThatIsNotExactlyOneRecordIsRefusedByItsLine) {
  // In the "+2.0" and "nan" cases, the value on the next line must not complete the short record
  // above it. A short record on the last line gets the "cannot read record" text instead of the
  // one-record-per-line text.
  const struct {
    const char* what;
    const char* text;
    std::string problem;  // after "<file> line "; "" for a file that is read
  } cases[] = {
      {"a short line, then a long one", "0 0 1\n0 1\n1 1 2 3\n",
       "2: record \"0 1\": a line must hold exactly one record (bin bin value)"},
      {"a long line", "0 0 1\n0 1 2 3\n1 1 2\n",
       "2: record \"0 1 2 3\": a line must hold exactly one record (bin bin value)"},
      {"one field on a line", "0 0 1\n\n0\n1 1\n",
       "3: record \"0\": a line must hold exactly one record (bin bin value)"},
      {"a value spelled for the extractions on the next line", "0 1\n+2.0\n",
       "1: record \"0 1\": a line must hold exactly one record (bin bin value)"},
      {"a non-finite value on the next line", "0 0 1\n0 1\nnan\n",
       "2: record \"0 1\": a line must hold exactly one record (bin bin value)"},
      {"a non-finite value and more", "0 0 1\n0 1 nan 4\n",
       "2: record \"0 1 nan 4\": a line must hold exactly one record (bin bin value)"},
      {"a comment after a record", "0 0 1 # first\n",
       "1: record \"0 0 1 # first\": a line must hold exactly one record (bin bin value)"},
      {"a short last line", "0 0 1\n0 1\n",
       "2: cannot read record \"0 1\" (a record is: bin bin value)"},
      {"blank lines and blanks around the fields", "\n 0 0 1 \n\t\n\r\n1\t1\t2\r\n\n", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("c.txt"), c.text);
    // The two arguments after the file are the same zeros used by the other contact tests here.
    const RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
    EXPECT_EQ(r.status != 0, !c.problem.empty());
    EXPECT_EQ(r.err, c.problem.empty()
                         ? ""
                         : "kaven: error: " + dir.file("c.txt") + " line " + c.problem + "\n");
  }
}

// Contact fields are read as the standard stream extractions read them,
// whichever way they are spelled: the stream over the same text is the oracle.
TEST(ContactValues, EverySpellingOfANumberReadsAsTheStreamExtractionReadsIt) {
  // The records include hex floats, trailing garbage ("12abc", "1,5"), an exponent in a bin field,
  // subnormals, an incomplete exponent and a bin beyond int's range. Each must succeed or fail
  // exactly where operator>> would.
  const std::vector<std::string> records = {
      "0 1 3",      "0 1 3.5",     "0 1 -2.25", "0 1 +4",      "0 1 .5",      "0 1 5.",
      "0 1 1e3",    "0 1 1E-3",    "0 1 2.5e+2", "00 01 7",    "+0 1 7",      "0 +1 7",
      "0 1 -0",     "0 1 1e-320",  "0 1 4.9e-324", "0 1 1e-400", "0 1 0x1p3",  "0 1 1.5e",
      "0 1 12abc",  "0 1 1,5",     "0 1e0 2",   "0 1 2\t",     "0\t1\t2",   "0 1\v2",
      "0 1 1.7976931348623157e308", "0 1 99999999999999999999", "0 4294967297 1",
  };
  TempDir dir;
  // An identity map over the two bins, shared by every record.
  std::vector<int> map{0, 1};
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    // A second record always follows, so both the oracle and the reader have to move past the
    // record under test.
    const std::string text = record + "\n1 1 9\n";
    // Cells start at zero and each accepted record sets both mirror cells, as a symmetric matrix.
    std::vector<std::vector<double>> expected{{0, 0}, {0, 0}};
    std::istringstream in(text);
    int i, j;
    double value;
    // A record that does not parse, names a bin outside 0-1 or holds a value
    // beyond the magnitudes the arithmetic takes (0, or 1e-50 to 1e50) fails
    // the reading.
    bool whole = false;
    // The loop skips white space and ends with whole set to true only at end of input; any
    // extraction, bin or magnitude failure ends it with whole false. For example, "0 1 12abc"
    // takes 12, and then the next pass fails to extract "abc" as an int. "0 4294967297 1"
    // overflows int, which sets failbit.
    while (!(whole = (in >> std::ws).eof()) && in >> i >> j >> value && i >= 0 && i < 2 &&
           j >= 0 && j < 2 && (value == 0 || (std::fabs(value) >= 1e-50 && std::fabs(value) <= 1e50)))
      expected[i][j] = expected[j][i] = value;

    write_file(dir.file("c.txt"), text);
    auto X = testing_support::make_matrix({{0, 0}, {0, 0}});
    int status = -1;
    stderr_of([&] {
      // The reader's messages are captured only to keep them off the test output; just the status
      // and the cells are compared.
      status = io::read_sparse_matrix_nonzero_rows_only(kTextOnly, dir.file("c.txt"), X.get(), map.data(), 2);
    });
    EXPECT_EQ(status == 0, whole);
    // For a refused file only the status is compared, not the cells.
    if (!whole) continue;
    const std::vector<std::vector<double>> got = to_rows(X.get());
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(&got[r][c], &expected[r][c], sizeof(double)), 0)
            << "cell " << r << "," << c << ": " << got[r][c] << " instead of " << expected[r][c];
  }
}

// Compresses text into a gzip file at path; the ASSERTs end only this helper, and a failure still
// fails the test.
void write_gzip(const std::string& path, const std::string& text, const char* mode = "wb") {
  gzFile out = gzopen(path.c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
}

// Returns the gzip bytes of text by way of the scratch file packed.gz, which each call overwrites.
// Two results can therefore be joined to form a two-member stream.
std::string gzip_bytes(const TempDir& dir, const std::string& text) {
  write_gzip(dir.file("packed.gz"), text);
  return testing_support::read_file(dir.file("packed.gz"));
}

// Each value is followed by one space, so an empty list gives "".
std::string joined(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += std::to_string(v) + " ";
  return text;
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += v + " ";
  return text;
}

// std::to_string prints each double with six decimals, so 2.5 becomes "2.500000".
std::string joined(const std::vector<std::vector<double>>& rows) {
  std::string text;
  for (const auto& row : rows)
    for (double v : row) text += std::to_string(v) + " ";
  return text;
}

// What each reader makes of a file, as one comparable text.
std::string metadata_result(const std::string& path) {
  // The status, count, width, chromosome and starts on one line, then the captured messages, so
  // that any difference in the messages also counts.
  Metadata m = read_metadata_file(path);
  return "status " + std::to_string(m.status) + ", n " + std::to_string(m.n) + ", width " +
         std::to_string(m.binsize) + ", " + m.chro + ", starts " + joined(m.coords) + "\n" + m.err;
}

// The same layout for the tree reader: the status, parent ids, aliases and file names, then the
// messages.
std::string tree_result(const std::string& path) {
  Tree t = read_tree_file(path);
  return "status " + std::to_string(t.status) + ", parents " + joined(t.parentIds) + ", aliases " +
         joined(t.aliases) + ", files " + joined(t.fileNames) + "\n" + t.err;
}

// Region map over 4 bins, then the dense and triplet matrices over it.
std::string contacts_result(const std::string& path) {
  RegionMap r = region_map(4, {path}, 1, 0.5);
  std::string result = "status " + std::to_string(r.status) + ", map " + joined(r.map) + "\n" + r.err;
  // When the map keeps no bins, no matrix is read.
  if (r.N <= 0) return result;
  auto dense = testing_support::make_matrix(std::vector<std::vector<double>>(r.N, std::vector<double>(r.N, 0)));
  Triplets coo(r.N, r.N);
  // In C++17 the right side of += is evaluated first, so both status lines are appended before the
  // readers' captured messages are.
  result += stderr_of([&] {
    result += "dense status " +
              std::to_string(io::read_sparse_matrix_nonzero_rows_only(kTextOnly, path, dense.get(), r.map.data(), 4)) +
              ": " + joined(to_rows(dense.get())) + "\n";
    result += "coo status " +
              std::to_string(io::read_into_coo_matrix_within_distance(kTextOnly, path, 2, coo.m, r.map.data(), 4)) +
              ": " + joined(coo.dense()) + "\n";
  });
  return result;
}


// Each reader's result on the clean text is the expected string. Every variant of the bytes,
// written under the same plain name, must give that string exactly, messages included.
TEST(InputFiles, MarkLineEndsSpacingAndCompressionGiveTheResultsOfTheCleanFile) {
  struct Reader {
    const char* name;
    std::string clean;
    std::string (*result)(const std::string&);
  };
  const std::vector<Reader> readers = {
      {"metadata", "chr2\t0\t50000\t0\nchr2\t50000\t100000\t1\nchr2\t100000\t123456\t2\n",
       metadata_result},
      {"tree", "1\t3\ta\ta.txt\n2\t3\tb\tb.txt\n3\t0\troot\tN/A\n", tree_result},
      {"contacts", "0\t0\t3\n0\t1\t2.5\n1\t2\t4\n2\t2\t1\n2\t3\t7\n3\t3\t1\n", contacts_result},
  };
  // The position moves past the inserted text, so replacing "\n" with "\r\n" does not find the
  // newline it just wrote again.
  auto replace_all = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
    return text;
  };
  TempDir dir;
  struct Variant {
    const char* name;
    std::function<std::string(const std::string&)> bytes;
  };
  const std::vector<Variant> variants = {
      {"byte-order mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"CRLF", [&](const std::string& t) { return replace_all(t, "\n", "\r\n"); }},
      {"blank lines", [&](const std::string& t) { return "\n\n" + replace_all(t, "\n", "\n\n \n"); }},
      {"trailing white space", [&](const std::string& t) { return replace_all(t, "\n", " \t\n"); }},
      {"no final line end", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
      {"gzip", [&](const std::string& t) { return gzip_bytes(dir, t); }},
      {"gzip of all the above",
       [&](const std::string& t) {
         // A byte-order mark, a blank CRLF line, trailing blanks and doubled CRLF line ends, all
         // within one gzip member.
         return gzip_bytes(dir, "\xEF\xBB\xBF\r\n" + replace_all(t, "\n", " \r\n\r\n"));
       }},
      {"two gzip members",
       [&](const std::string& t) {
         // Cutting at half the length usually splits a record, so the reader must carry on into
         // the second member mid-line.
         const size_t half = t.size() / 2;
         return gzip_bytes(dir, t.substr(0, half)) + gzip_bytes(dir, t.substr(half));
       }},
  };
  // The name says nothing: every variant is written to the same plain name.
  const std::string path = dir.file("input.txt");
  for (const Reader& reader : readers) {
    write_file(path, reader.clean);
    const std::string expected = reader.result(path);
    // The clean file must itself read without error or warning, or matching it would prove
    // nothing.
    EXPECT_EQ(expected.find("status 0"), 0u) << expected;
    EXPECT_EQ(expected.find("warning"), std::string::npos) << expected;
    for (const Variant& variant : variants) {
      SCOPED_TRACE(std::string(reader.name) + ", " + variant.name);
      write_file(path, variant.bytes(reader.clean));
      EXPECT_EQ(reader.result(path), expected);
    }
  }
}

// Files much larger than the reader's window: records cut by the window's
// edges, in every spelling and spacing within a line, read as the stream over
// the whole text reads them, and a bad record far down is named by its own
// line.
TEST(InputFiles, LargeFilesReadAsAWholeAndNameTheLinesOfLateRecords) {
  const int n = 40;
  std::string text;
  std::vector<std::vector<double>> expected(n, std::vector<double>(n, 0.0));
  const char* const spacings[] = {" ", "\t", "  \t ", " \v\f"};
  const char* const values[] = {"3", "2.5", "+1e1", "nan", "0.000125", "7.", "-inf"};
  // 200000 records, many times any window, with four spacings before j and three after it, and
  // seven spellings of the value.
  for (int k = 0; k < 200000; ++k) {
    // The k/n term shifts j on each pass through i, so the (i, j) pairs vary. Later records
    // overwrite earlier ones, and the last one wins.
    const int i = (k * 7) % n, j = (k * 13 + k / n) % n;
    const char* value = values[k % 7];
    text += std::to_string(i) + spacings[k % 4] + std::to_string(j) + spacings[(k / 4) % 3] +
            value + (k % 5 ? "\n" : " \r\n\n");
    // strtod gives the expected value; "nan" and "-inf" are not finite, leave the cell as it was
    // and are only warned about.
    const double v = std::strtod(value, nullptr);
    if (std::isfinite(v)) expected[i][j] = expected[j][i] = v;
  }
  TempDir dir;
  std::vector<int> map(n);
  for (int b = 0; b < n; ++b) map[b] = b;
  // Counting every '\n', blank lines included, gives the line numbers the reader reports, so "5
  // six 7" is at line lines + 2.
  const long lines = std::count(text.begin(), text.end(), '\n');
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "gzip" : "plain");
    const std::string path = dir.file(packed ? "c.gz" : "c.txt");
    if (packed)
      write_gzip(path, text);
    else
      write_file(path, text);
    const std::vector<std::vector<double>> zeros(n, std::vector<double>(n, 0.0));
    auto X = testing_support::make_matrix(zeros);
    auto read = [&] { return io::read_sparse_matrix_nonzero_rows_only(kTextOnly, path, X.get(), map.data(), n); };
    // The warnings about the non-finite values are captured here and not compared.
    std::string err = stderr_of([&] { EXPECT_EQ(read(), 0); });
    EXPECT_EQ(to_rows(X.get()), expected);

    const std::string bad = text + "5 6 7\n5 six 7\n1 1 1\n";
    if (packed)
      write_gzip(path, bad);
    else
      write_file(path, bad);
    err = stderr_of([&] { EXPECT_NE(read(), 0); });
    // The error must name the line of the bad record near the end of the file, with the count
    // carried across every window.
    EXPECT_EQ(err, "kaven: error: " + path + " line " + std::to_string(lines + 2) +
                       ": cannot read record \"5 six 7\" (a record is: bin bin value)\n");
  }
}

// Each damaged gzip file fails the metadata reader, leaves no coordinates and names the zlib
// reason after the file.
TEST(InputFiles, DamagedCompressedDataIsAnError) {
  TempDir dir;
  const std::string packed = gzip_bytes(dir, "chr1 0 10 0\nchr1 10 20 1\n");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string flipped = packed;
  flipped[12] = static_cast<char>(flipped[12] ^ 0xff);
  // The checksum case replaces the four bytes before the last four, which is the gzip trailer's
  // CRC32, so decompression ends with a data check error.
  const std::vector<Case> cases = {
      {"truncated", packed.substr(0, packed.size() - 10),
       "the compressed data end early (truncated file?)"},
      {"only the magic bytes", "\x1f\x8b", "the compressed data end early (truncated file?)"},
      {"not a deflate stream", std::string("\x1f\x8b\x07\x00rest", 8), "corrupt compressed data (unknown compression method)"},
      {"wrong check sum", packed.substr(0, packed.size() - 8) + "abcd" + packed.substr(packed.size() - 4),
       "corrupt compressed data (incorrect data check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("bins.bed"), c.bytes);
    Metadata m = read_metadata_file(dir.file("bins.bed"));
    EXPECT_NE(m.status, 0);
    EXPECT_TRUE(m.coords.empty()) << "nothing of a damaged file is used";
    EXPECT_EQ(m.err, "kaven: error: cannot read metadata file '" + dir.file("bins.bed") + "': " +
                         c.reason + "\n");
  }
  // The contact readers share the loader.
  write_file(dir.file("c.txt"), packed.substr(0, packed.size() - 10));
  RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "kaven: error: cannot read contact file '" + dir.file("c.txt") +
                       "': the compressed data end early (truncated file?)\n");
}

TEST(InputFiles, ByteOrderMarkCountsOnlyAtTheStart) {
  TempDir dir;
  write_file(dir.file("c.txt"), "0 0 1\n\xEF\xBB\xBF" "1 1 1\n");
  RegionMap r = region_map(2, {dir.file("c.txt")}, 0, 0);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("error: " + dir.file("c.txt") + " line 2: cannot read record"),
            std::string::npos);
}

}  // namespace
