// Degenerate but valid inputs: every run either finishes with finite tables
// or stops with a message; no table may ever hold nan or inf.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::CommandResult;
using testing_support::Files;
using testing_support::Workspace;

namespace {

using Contact = std::function<double(int i, int j)>;  // value of pair i ≤ j; 0 = not listed

// Writes n consecutive 40000-bp bins on chrD, each line giving start, end and the bin's index; n=2
// gives "chrD 0 40000 0" and "chrD 40000 80000 1".
std::string bin_file(int n) {
  std::ostringstream out;
  for (int i = 0; i < n; i++) out << "chrD\t" << i * 40000 << "\t" << (i + 1) * 40000 << "\t" << i << "\n";
  return out.str();
}

// Lists only the upper triangle (j ≥ i) and leaves out every pair whose value is 0, so a Contact
// that is zero off a band gives a sparse file.
std::string contact_file(int n, const Contact& value) {
  std::ostringstream out;
  for (int i = 0; i < n; i++)
    for (int j = i; j < n; j++)
      if (double v = value(i, j); v != 0) out << i << " " << j << " " << v << "\n";
  return out.str();
}

// Words of the output files that read as a non-finite number.
std::vector<std::string> non_finite_words(const Files& outputs) {
  std::vector<std::string> found;
  for (const auto& [name, content] : outputs) {
    std::istringstream words(content);
    for (std::string word; words >> word;) {
      // Lowercasing makes "NaN", "Inf" and "-INF" match alike; any word that merely contains nan
      // or inf is reported as well.
      std::transform(word.begin(), word.end(), word.begin(), ::tolower);
      if (word.find("nan") != std::string::npos || word.find("inf") != std::string::npos)
        found.push_back(name + ": " + word);
    }
  }
  return found;
}

struct Case {
  const char* what;
  const char* program;
  int bins;
  Contact a, b;
  std::string options;
};

// Integer division: the diagonal gives 1+200/1=201, neighbours 1+200/2=101, and pairs 200 or more
// bins apart give 1.
const Contact decay = [](int i, int j) { return 1 + 200 / (j - i + 1); };
const Contact constant = [](int, int) { return 5; };
const Contact diagonalOnly = [](int i, int j) { return i == j ? 7 : 0; };
// Pairs whose bin indices sum to a multiple of 7, such as (0,0) or (3,4), get -3; all others
// follow decay.
const Contact someNegative = [](int i, int j) { return (i + j) % 7 == 0 ? -3 : 1 + 200 / (j - i + 1); };
// The largest and the smallest magnitudes a contact value may have.
const Contact atTheBounds = [](int i, int j) { return (i + j) % 3 == 0 ? 1e50 : 1e-50; };
// Contacts exactly one 100-bin window apart count for the region filter but
// are never inside a window: every window of this cell type is all zero.
const Contact onlyOneWindowApart = [](int i, int j) { return j - i == 100 ? 4 : 0; };

// Lets gtest show a failing parameter by its description instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DegenerateInputs : public testing::TestWithParam<Case> {};

TEST_P(DegenerateInputs, FinishWithFiniteTablesOrStopWithAMessage) {
  const Case& c = GetParam();
  // Any program other than "boundary" runs the compartment binary.
  Workspace ws(std::string(c.program) == "boundary" ? KAVEN_BOUNDARY_BIN : KAVEN_COMPARTMENT_BIN);
  ws.write("d.bed", bin_file(c.bins));
  ws.write("a.txt", contact_file(c.bins, c.a));
  ws.write("b.txt", contact_file(c.bins, c.b));
  // Leaf cell types a and b each hang from node 3, the root, which has no contact file of its own.
  ws.write("d.tree", "1 3 a a.txt\n2 3 b b.txt\n3 0 root N/A\n");
  CommandResult r = ws.run("-o out/ " + c.options + " d.tree d.bed");
  // A nonzero status passes only if stderr carries an error message; the output files are not
  // checked in that case.
  if (r.status != 0) {
    EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
    return;
  }
  // A run that finishes must write at least one output file, so an empty output folder cannot pass
  // as finite.
  EXPECT_FALSE(ws.outputs().empty());
  EXPECT_EQ(non_finite_words(ws.out_contents()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, DegenerateInputs,
    testing::Values(
        Case{"boundary: constant maps", "boundary", 120, constant, constant, "-x 3 -b -p"},
        Case{"boundary: diagonal only", "boundary", 120, diagonalOnly, decay, "-x 3 -t 0 -b -p"},
        Case{"boundary: negative values", "boundary", 120, someNegative, decay, "-x 3 -b -p"},
        Case{"boundary: all-zero windows", "boundary", 300, onlyOneWindowApart, decay,
             "-x 3 -t 0 -b -p"},
        Case{"boundary: more components than the data hold", "boundary", 120, constant, constant,
             "-m 20 -x 21 -b -p"},
        Case{"boundary: values at the bounds", "boundary", 120, atTheBounds, decay, "-x 3 -b -p"},
        Case{"compartment: constant maps", "compartment", 60, constant, constant, "-u"},
        Case{"compartment: values at the bounds", "compartment", 60, atTheBounds, decay, "-u"},
        Case{"compartment: diagonal only", "compartment", 60, diagonalOnly, diagonalOnly, "-u"},
        Case{"compartment: negative values", "compartment", 60, someNegative, decay, "-u"},
        Case{"compartment: one cluster per bin", "compartment", 60, decay, constant, "-k 60"},
        Case{"compartment: constant observed/expected", "compartment", 60, constant, decay, "-e"}),
    [](const testing::TestParamInfo<Case>& info) {
      // Test names are the description with every non-alphanumeric character turned into '_', e.g.
      // "boundary: constant maps" becomes "boundary__constant_maps".
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
