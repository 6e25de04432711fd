// The command line both programs share: values read whole and in range, long
// options, the list of outputs and the plan query. --plan reads and checks
// the options as a run does, so an accepted value shows in its answer
// without an analysis.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testing_support::CommandResult;
using testing_support::fixture;
using testing_support::read_file;
using testing_support::split_fields;
using testing_support::split_lines;
using testing_support::Workspace;

const std::string kBoundary = KAVEN_BOUNDARY_BIN;
const std::string kCompartment = KAVEN_COMPARTMENT_BIN;

// The plan's minimum_bins for one chromosome of 500 bins of 10 kb and 3 tasks,
// or -1 with the program's status when it refuses the command line.
struct PlanAnswer {
  int status;
  int minimumBins;
  std::string err;
};

PlanAnswer plan(const std::string& program, const std::string& options) {
  Workspace ws(program);
  CommandResult r = ws.run(options + " --plan 3 10000 500");
  PlanAnswer answer{r.status, -1, r.err};
  const std::vector<std::string> lines = split_lines(r.out);
  if (r.status == 0 && lines.size() == 2) answer.minimumBins = std::stoi(split_fields(lines[1])[1]);
  return answer;
}

TEST(CommandLine, NumericValuesAreReadWholeAndInRange) {
  struct Case {
    std::string program;
    std::string options;
    int minimumBins;  // -1: refused with status 2
    std::string message;
  };
  const std::string b = kBoundary, c = kCompartment;
  const std::vector<Case> cases = {
      // Base pairs: a whole number, plain or in exponent notation, never truncated.
      {b, "-w 2000000", 200, ""},
      {b, "-w 2e6", 200, ""},
      {b, "--window=2.5e6 -s 1e6", 250, ""},
      {b, "-w 2.5", -1, "-w/--window ('2.5')"},
      {b, "-w 2000000.5", -1, "-w/--window ('2000000.5')"},
      {b, "-w 2e6x", -1, "-w/--window ('2e6x')"},
      {b, "-w 0", -1, "-w/--window ('0')"},
      {b, "-s -1e6", -1, "-s/--stride ('-1e6')"},
      {b, "-w 1e12", -1, "-w/--window ('1e12')"},
      {b, "-w 50000", 100, ""},  // below 100 bins: reset to 100
      {b, "-w 2000000 -s 20000000", -1, "exceeds the window"},
      // Fractions.
      {b, "-f 1 -t 0", 200, ""},
      {b, "--fdr 5", -1, "-f/--fdr ('5')"},
      {b, "-t 1.5", -1, "-t/--filter ('1.5')"},
      {b, "-f nan", -1, "-f/--fdr ('nan')"},
      {b, "-t ' 0.5'", -1, "-t/--filter (' 0.5')"},
      // Counts.
      {b, "-m 3 --max-k 3", 200, ""},
      {b, "-m 0", -1, "-m/--min-k ('0')"},
      {b, "-m 2.7", -1, "-m/--min-k ('2.7')"},
      {b, "-x 3x", -1, "-x/--max-k ('3x')"},
      {b, "-m 4 -x 3", -1, "exceeds the largest"},
      {c, "-k 3", 3, ""},
      {c, "--clusters=4", 4, ""},
      {c, "-k 2.7", -1, "-k/--clusters ('2.7')"},
      {c, "-k 0", -1, "-k/--clusters ('0')"},
      {c, "-k 99999999999", -1, "-k/--clusters ('99999999999')"},
      // Common options.
      {c, "-j 2 --threads 3 -r -5 --seed 7 -a 0 --alpha 1e6", 2, ""},
      {b, "-j 0", -1, "-j/--threads 0"},
      {c, "-j two", -1, "-j/--threads two"},
      {b, "-a -1", -1, "-a/--alpha ('-1')"},
      {c, "-a inf", -1, "-a/--alpha ('inf')"},
      {c, "-a nan", -1, "-a/--alpha ('nan')"},
      {b, "-r 12x", -1, "-r/--seed ('12x')"},
      {c, "-W a/b", -1, "-W/--weight 'a/b'"},
      {c, "-c other", -1, "-c/--mode other"},
      {c, "--mode split", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.substr(c.program.rfind('/') + 1) + " " + c.options);
    const PlanAnswer answer = plan(c.program, c.options);
    if (c.minimumBins > 0) {
      EXPECT_EQ(answer.status, 0) << answer.err;
      EXPECT_EQ(answer.minimumBins, c.minimumBins);
      continue;
    }
    EXPECT_EQ(answer.status, 2);
    EXPECT_NE(answer.err.find(c.message), std::string::npos) << answer.err;
    EXPECT_EQ(split_lines(answer.err).size(), 1u) << answer.err;
  }
}

TEST(CommandLine, EveryRefusedValueIsReportedBeforeTheFilesAreRead) {
  Workspace ws(kCompartment);
  CommandResult r = ws.run("-k 0 -a -2 -Z nothing.tree nothing.bed");
  EXPECT_EQ(r.status, 2);
  for (const char* part : {"-k/--clusters", "-a/--alpha", "'-Z'"})
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("nothing.tree"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The workflow sizes its jobs by these answers: the estimate must grow with
// everything that makes a run larger.
TEST(CommandLine, PlanAnswersOneLinePerChromosomeAndGrowsWithTheRun) {
  auto memory = [](const std::string& program, const std::string& arguments) {
    Workspace ws(program);
    CommandResult r = ws.run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<long long> mb;
    const std::vector<std::string> lines = split_lines(r.out);
    EXPECT_EQ(lines.at(0), "#bins\tminimum_bins\tmemory_mb");
    for (size_t i = 1; i < lines.size(); i++) mb.push_back(std::stoll(split_fields(lines[i])[2]));
    return mb;
  };
  const std::vector<long long> boundary = memory(kBoundary, "--plan 3 10000 1000 5000 20000");
  ASSERT_EQ(boundary.size(), 3u);
  EXPECT_GT(boundary[0], 200);
  EXPECT_LT(boundary[0], boundary[1]);
  EXPECT_LT(boundary[1], boundary[2]);
  EXPECT_LT(boundary[1], memory(kBoundary, "-j 8 --plan 3 10000 5000")[0]);
  EXPECT_LT(boundary[1], memory(kBoundary, "--plan 6 10000 5000")[0]);
  EXPECT_LT(boundary[1], memory(kBoundary, "-w 4e6 --plan 3 10000 5000")[0]);

  const std::vector<long long> shift = memory(kCompartment, "--plan 3 40000 1000 3000");
  ASSERT_EQ(shift.size(), 2u);
  EXPECT_LT(shift[0], shift[1]);
  // Eight-byte cells: at least every task's 3000 × 3000 input.
  EXPECT_GE(shift[1], 200 + 3 * 8 * 3000LL * 3000 / 1000000);
  EXPECT_LT(shift[1], memory(kCompartment, "-c split --plan 3 40000 3000")[0]);
  EXPECT_LT(shift[1], memory(kCompartment, "--plan 4 40000 3000")[0]);

  // The largest query: an estimate beyond every integer type, written whole.
  for (const std::string& program : {kBoundary, kCompartment}) {
    Workspace ws(program);
    CommandResult r = ws.run("--plan 2147483647 1 2147483647");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mb = split_fields(split_lines(r.out).at(1)).at(2);
    EXPECT_EQ(mb.find_first_not_of("0123456789"), std::string::npos) << mb;
    EXPECT_GT(mb.size(), 19u) << mb;
  }

  for (const char* bad : {"--plan", "--plan 3 10000", "--plan 0 10000 50",
                                 "--plan 3 10000 5x", "--plan 3 0 50"}) {
    SCOPED_TRACE(bad);
    Workspace ws(kBoundary);
    CommandResult r = ws.run(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--plan"), std::string::npos) << r.err;
  }
}

// The checked-in list is what both programs print, and a run writes exactly
// the files of its list (placeholders filled in), asked for by long options.
TEST(CommandLine, OutputsListIsCheckedInAndNamesWhatARunWrites) {
  Workspace boundaryWs(kBoundary, fixture("e2e/boundary"));
  Workspace compartmentWs(kCompartment, fixture("e2e/compartment"));
  const std::string boundaryList = boundaryWs.run("--list-outputs").out;
  const std::string compartmentList = compartmentWs.run("--list-outputs").out;
  EXPECT_EQ(read_file(std::string(KAVEN_SOURCE_DIR) + "/tools/kaven_tools/outputs.tsv"),
            boundaryList + compartmentList.substr(compartmentList.find('\n') + 1));

  struct Run {
    Workspace& ws;
    std::string list;
    std::string arguments;
    std::vector<std::string> tasks;  // leaves in tree order
    std::vector<std::string> nodes;  // every node
  };
  const std::vector<Run> runs = {
      {boundaryWs, boundaryList,
       "-x 3 --scores --pvalues --log --output-prefix out/ tiny.tree tiny.bed",
       {"Bcell", "Tcell", "Fibroblast"}, {}},
      {compartmentWs, compartmentList,
       "--factors --trace --log --output-prefix out/ tiny.3tasks.tree tiny.80bins.bed",
       {"a", "b", "c"}, {"a", "b", "c", "ab", "root"}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.arguments);
    std::set<std::string> listed;
    const std::vector<std::string> lines = split_lines(run.list);
    for (size_t i = 1; i < lines.size(); i++) {
      // Runs with --replicates are checked in test_replicates.cpp.
      if (split_fields(lines[i])[4] == "--replicates") continue;
      const std::string file = split_fields(lines[i])[2];
      auto fill = [&](const std::string& placeholder, const std::string& value) {
        std::string name = file;
        return name.replace(name.find(placeholder), placeholder.size(), value);
      };
      if (file.find("{first}") != std::string::npos) {
        for (size_t a = 0; a < run.tasks.size(); a++)
          for (size_t b = a + 1; b < run.tasks.size(); b++) {
            std::string name = file;
            name.replace(name.find("{first}"), 7, run.tasks[a]);
            listed.insert(name.replace(name.find("{second}"), 8, run.tasks[b]));
          }
      } else if (file.find("{alias}") != std::string::npos) {
        for (const std::string& node : run.nodes)
          // Inner nodes have no U.
          if (file.find("_U") == std::string::npos ||
              std::find(run.tasks.begin(), run.tasks.end(), node) != run.tasks.end())
            listed.insert(fill("{alias}", node));
      } else {
        listed.insert(file);
      }
    }
    CommandResult r = run.ws.run(run.arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> written = run.ws.outputs();
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), listed);
  }
}

}  // namespace
