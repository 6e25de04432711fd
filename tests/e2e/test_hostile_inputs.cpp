// Hostile inputs, as maps and trees made by others may hold them: names that
// read as shell code, paths or options, damaged and oversized compressed
// files, a bad record inside a map, a cooler whose sizes lie. Every case
// either runs with the names taken as plain text or stops with one message
// and status 1; nothing is ever written outside the output folder, no marker
// file appears, and a refused run leaves the output folder empty.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "test_support.h"

using testing_support::CommandResult;
using testing_support::Workspace;

namespace {

struct Program {
  const char* name;
  const char* binary;
  const char* fixtures;
  const char* bins;
  const char* contactsA;
  const char* contactsB;
  const char* options;  // that write files named by the aliases
};

const std::vector<Program> kPrograms = {
    {"boundary", KAVEN_BOUNDARY_BIN, "e2e/boundary", "tiny.bed", "Bcell.contacts.txt",
     "Tcell.contacts.txt", "-b -p"},
    {"compartment", KAVEN_COMPARTMENT_BIN, "e2e/compartment", "tiny.80bins.bed", "a.contacts",
     "b.contacts", "-u"},
};

// gzip of `text`; `cut` bytes taken off its end.
std::string gzip_of(const std::string& text, size_t cut = 0) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string packed(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  deflate(&zs, Z_FINISH);
  packed.resize(zs.total_out - cut);
  deflateEnd(&zs);
  return packed;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int k = 0; k < times; ++k) all += text;
  return all;
}

struct Case {
  const char* what;
  std::string aliasA, aliasB;
  // A replacement for task A's contact file: its name and bytes ("": the fixture's).
  std::string contactName;
  std::function<std::string()> contactBytes;
  int status;
  std::string message;  // the error line after "<program>: error: "; "" for a run that succeeds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

std::vector<Case> cases() {
  const std::string alias = "tree file 't.tree': record 1: the alias ";
  return {
      {"names that read as shell code are plain names", "$(touch${IFS}PWNED)",
       "x'||touch${IFS}PWNED2||'\"`touch${IFS}PWNED3`\"", "", nullptr, 0, ""},
      {"a name that climbs out of the output folder", "../escaped", "b", "", nullptr, 1,
       alias + "'../escaped' cannot be used: it holds a path separator"},
      {"a name with a slash", "a/b", "b", "", nullptr, 1,
       alias + "'a/b' cannot be used: it holds a path separator"},
      {"a name that is a folder", "..", "b", "", nullptr, 1,
       alias + "'..' cannot be used: it names a folder"},
      {"a name that reads as an option", "-o", "b", "", nullptr, 1,
       alias + "'-o' cannot be used: it starts with '-' and would read as an option"},
      {"a name with a control character", "a\x1b[2Jb", "b", "", nullptr, 1,
       alias + "'a\\x1b[2Jb' cannot be used: it holds a control character"},
      {"a truncated gzip map", "a", "b", "a.gz",
       [] { return gzip_of(std::string(200000, '1') + " 1 1\n", 20); },
       1, "cannot read contact file 'a.gz': the compressed data end early (truncated file?)"},
      {"a gzip bomb: 32 MB of zero bytes", "a", "b", "a.gz",
       [] { return gzip_of(std::string(32 << 20, '\0')); }, 1,
       "a.gz line 1: cannot read record \"" + repeated("\\x00", 80) +
           "\" (a record is: bin bin value)"},
      {"a bad record inside a map", "a", "b", "a.txt",
       [] { return "0 0 5\n0 1 2\n0 1 n/a\n1 1 4\n"; }, 1,
       "a.txt line 3: cannot read record \"0 1 n/a\" (a record is: bin bin value)"},
      {"a short line followed by a long one", "a", "b", "a.txt",
       [] { return "0 0 5\n0 1\n2 1 1 4\n1 1 4\n"; }, 1,
       "a.txt line 2: record \"0 1\": a line must hold exactly one record (bin bin value)"},
      {"a value whose square overflows", "a", "b", "a.txt",
       [] { return "0 0 5\n0 1 1e308\n1 1 4\n"; }, 1,
       "a.txt line 2: record \"0 1 1e308\": the value 1e+308 is out of range: a contact value "
       "is 0 or of a magnitude from 1e-50 to 1e+50"},
      {"a subnormal value, whose reciprocal overflows", "a", "b", "a.txt",
       [] { return "0 0 5\n1 1 4\n0 79 5e-324\n"; }, 1,
       "a.txt line 3: record \"0 79 5e-324\": the value 4.94066e-324 is out of range: a "
       "contact value is 0 or of a magnitude from 1e-50 to 1e+50"},
  };
}

class HostileInputs : public testing::TestWithParam<Case> {};

TEST_P(HostileInputs, RunWithPlainNamesOrStopWithOneMessageAndWriteNothingElsewhere) {
  const Case& c = GetParam();
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    Workspace ws(program.binary, std::string(KAVEN_FIXTURES_DIR) + "/" + program.fixtures);
    const std::string contactsA = c.contactName.empty() ? program.contactsA : c.contactName;
    if (!c.contactName.empty()) ws.write(c.contactName, c.contactBytes());
    ws.write("t.tree", "1 3 " + c.aliasA + " " + contactsA + "\n2 3 " + c.aliasB + " " +
                           program.contactsB + "\n3 0 root N/A\n");
    const CommandResult r =
        ws.run("-o out/ " + std::string(program.options) + " t.tree " + program.bins);
    const std::string prefix = std::string("kaven-") + program.name + ": error: ";
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err.find(": error: "), std::string::npos) << r.err;
      EXPECT_FALSE(ws.outputs().empty());
    } else {
      EXPECT_EQ(r.err, prefix + c.message + "\n");
      EXPECT_EQ(ws.outputs(), std::vector<std::string>{}) << "a refused run writes no result";
    }
    EXPECT_EQ(ws.new_files({"t.tree", c.contactName}), std::vector<std::string>{})
        << "nothing outside the output folder, no marker file";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInputs, testing::ValuesIn(cases()));

// A cooler whose pixel columns declare 2^40 entries that were never written,
// with the last row's offset pointing to their end: refused at once.
TEST(HostileCooler, DeclaredPixelsBeyondTheRowsAreRefusedAtOnce) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    Workspace ws(program.binary, std::string(KAVEN_FIXTURES_DIR) + "/e2e/hostile");
    ws.write("t.tree",
             "1 3 a pixels-beyond-rows.cool\n2 3 b pixels-beyond-rows.cool\n3 0 root N/A\n");
    const CommandResult r = ws.run("-o out/ t.tree chrB.bed");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("kaven-") + program.name +
                         ": error: contact file 'pixels-beyond-rows.cool': 'indexes/bin1_offset' "
                         "gives 'chrB' row 4 (bin 7) 1099511627763 pixels, more than its 1 cells "
                         "from the diagonal on; the file is damaged\n");
    EXPECT_EQ(ws.outputs(), std::vector<std::string>{});
    EXPECT_EQ(ws.new_files({"t.tree"}), std::vector<std::string>{});
  }
}

}  // namespace
