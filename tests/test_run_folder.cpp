// The final moves of a run folder: listed in a journal before the first move,
// so that a run killed at any point of them leaves a folder that the next run
// there turns into the killed run's complete outputs; a run killed before the
// journal leaves the earlier outputs as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "driver/journal.hpp"
#include "driver/run_driver.hpp"
#include "driver/run_files.hpp"
#include "driver/run_folder.hpp"
#include "driver/summary.hpp"
#include "support/cases.hpp"
#include "support/folders.hpp"

namespace fs = std::filesystem;
using rp_test::read_file;

namespace {

using rp_test::changed;
using rp_test::program_path;
using rp_test::snapshot;
using rp_test::Snapshot;
using rp_test::start_slowed;
using rp_test::without_partial;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

using Scratch = rp_test::ScratchTest;

// The entries of the journal in partial, in order: (move?, name).
std::vector<std::pair<bool, std::string>> journal_entries(const fs::path& partial) {
  std::vector<std::pair<bool, std::string>> v;
  std::istringstream in(read_file((partial / rp::kMovesJournal).string()));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("move ", 0) == 0) v.emplace_back(true, line.substr(5));
    if (line.rfind("remove ", 0) == 0) v.emplace_back(false, line.substr(7));
  }
  return v;
}

// ---- the journal, in process -----------------------------------------------------

// A folder with an earlier run's outputs a, b, d, a link at c and a file that
// is not an output; the new run writes a, b and c, not d.
struct Outputs {
  fs::path dir, outside;
  std::vector<std::string> names{"a", "b", "c", "d"};
  void earlier(const fs::path& root, const fs::path& d) {
    dir = d;
    outside = root / "outside.txt";
    write(outside, "not an output\n");
    fs::create_directories(dir);
    write(dir / "a", "old a\n");
    write(dir / "b", "old b\n");
    write(dir / "d", "old d\n");
    write(dir / "notes.txt", "mine\n");
    fs::create_symlink(outside, dir / "c");
  }
  void write_new(const rp::RunFolder& f) {
    for (const char* n : {"a", "b", "c"}) write(f.temp_path(n), std::string("new ") + n + "\n");
  }
};

TEST_F(Scratch, AKillAtAnyMoveIsCompletedByTheNextRunInTheFolder) {
  // The complete outputs of the new run.
  Outputs ref;
  ref.earlier(root_, root_ / "complete");
  {
    rp::RunFolder f;
    f.acquire(ref.dir.string());
    ref.write_new(f);
    f.commit(ref.names);
  }
  const Snapshot complete = snapshot(ref.dir);
  EXPECT_EQ(complete.at("a"), "new a\n");
  EXPECT_EQ(complete.count("d"), 0u);
  EXPECT_EQ(complete.at("notes.txt"), "mine\n");
  EXPECT_EQ(complete.count(".rocklab-partial"), 0u);
  EXPECT_EQ(read_file(ref.outside.string()), "not an output\n");

  for (std::size_t k = 0; k <= ref.names.size(); ++k) {
    SCOPED_TRACE("killed after " + std::to_string(k) + " moves");
    Outputs o;
    o.earlier(root_, root_ / ("killed_" + std::to_string(k)));
    {
      // The run, killed after its journal and k of its moves: nothing of the
      // run object is left to tidy up.
      rp::RunFolder f;
      f.acquire(o.dir.string());
      o.write_new(f);
      const fs::path partial = o.dir / rp::RunFolder::kPartial;
      rp::write_moves_journal(partial.string(), o.names);
      const auto entries = journal_entries(partial);
      ASSERT_EQ(entries.size(), o.names.size());
      for (std::size_t i = 0; i < k; ++i) {
        if (entries[i].first)
          fs::rename(partial / entries[i].second, o.dir / entries[i].second);
        else
          fs::remove(o.dir / entries[i].second);
      }
    }
    // The next run in the folder completes the moves before anything else.
    rp::RunFolder next;
    next.acquire(o.dir.string());
    next.discard();
    next.release();
    EXPECT_EQ(changed(complete, snapshot(o.dir)), "");
    EXPECT_EQ(read_file(o.outside.string()), "not an output\n");
  }
}

// A journal cut short (no closing line) or not one at all is not acted on:
// the folder keeps the earlier outputs.
TEST_F(Scratch, AJournalCutShortIsNotActedOn) {
  for (const std::string& text :
       {std::string("rocklab moves 1\nmove a\nmove b\n"), std::string("move a\nend\n"),
        std::string("rocklab moves 1\nmove ../a\nend\n")}) {
    SCOPED_TRACE(text);
    Outputs o;
    fs::remove_all(root_ / "cut");
    o.earlier(root_ / "cut", root_ / "cut" / "run");
    const Snapshot before = snapshot(o.dir);
    const fs::path partial = o.dir / rp::RunFolder::kPartial;
    fs::create_directories(partial);
    write(partial / "a", "new a\n");
    write(partial / "b", "new b\n");
    write(partial / rp::kMovesJournal, text);
    rp::RunFolder next;
    next.acquire(o.dir.string());
    next.discard();
    next.release();
    EXPECT_EQ(changed(before, snapshot(o.dir)), "");
  }
}

// A move that cannot be made keeps the journal and says so; once the cause is
// gone, the next run completes the moves.
TEST_F(Scratch, AMoveThatFailsKeepsTheJournalForTheNextRun) {
  Outputs o;
  o.earlier(root_, root_ / "run");
  rp::RunFolder f;
  f.acquire(o.dir.string());
  o.write_new(f);
  const fs::path partial = o.dir / rp::RunFolder::kPartial;
  rp::write_moves_journal(partial.string(), o.names);
  // A folder appears at an output's name after the journal was written.
  fs::remove(o.dir / "b");
  fs::create_directories(o.dir / "b" / "inside");
  try {
    rp::complete_moves(o.dir.string(), partial.string());
    ADD_FAILURE() << "no error";
  } catch (const rp::Stop& s) {
    EXPECT_EQ(s.status, rp::kOutputErrorStatus);
    EXPECT_NE(s.message.find("cannot move \"b\""), std::string::npos) << s.message;
    EXPECT_NE(s.message.find("the next run in this folder completes the moves"), std::string::npos)
        << s.message;
  }
  f.release();
  EXPECT_TRUE(fs::exists(partial / rp::kMovesJournal));
  rp::RunFolder blocked;
  try {
    blocked.acquire(o.dir.string());
    ADD_FAILURE() << "the folder was taken with moves left undone";
  } catch (const rp::Stop& s) {
    EXPECT_NE(s.message.find("cannot complete the final moves of an earlier run"),
              std::string::npos)
        << s.message;
  }
  EXPECT_FALSE(blocked.held());
  fs::remove_all(o.dir / "b");
  rp::RunFolder next;
  next.acquire(o.dir.string());
  next.release();
  EXPECT_EQ(read_file((o.dir / "b").string()), "new b\n");
  EXPECT_EQ(read_file((o.dir / "c").string()), "new c\n");
  EXPECT_FALSE(fs::exists(o.dir / "d"));
}

// ---- killed programs ------------------------------------------------------------------

// Runs a program in dir with deck_file on standard input; its exit code.
int run_program(const fs::path& dir, const std::string& program, const fs::path& deck_file) {
  const std::string cmd = "cd '" + dir.string() + "' && '" + program_path(program) + "' < '" +
                          deck_file.string() + "' > /dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// 40 runs killed at spread moments while their final moves are slowed: each
// leaves the earlier outputs, or a journal that the next run in the folder
// (here one that ends with an input error and so moves nothing of its own)
// completes into the killed run's outputs. No folder mixes two runs.
TEST_F(Scratch, RunsKilledDuringTheirMovesNeverLeaveAMixedFolder) {
#ifndef RP_SLOW_RENAME
  GTEST_SKIP() << "the moves cannot be slowed in this build";
#endif
  const fs::path earlier_dir = root_ / "earlier";
  fs::create_directories(earlier_dir);
  write(root_ / "ok.deck", read_file(rp_test::cases_dir() + "/f_3x3_shaley/deck"));
  ASSERT_EQ(run_program(earlier_dir, "column_sweep_b", root_ / "ok.deck"), 40);
  const Snapshot earlier = snapshot(earlier_dir);
  // The killed run stops after the material map: it writes fewer files than
  // the earlier one, so its moves include removals.
  write(root_ / "stop.deck", read_file(rp_test::cases_dir() + "/fail_12345/deck"));
  const fs::path ref = root_ / "complete";
  fs::create_directories(ref);
  ASSERT_EQ(run_program(ref, "column_sweep", root_ / "stop.deck"), 12345 % 256);
  const Snapshot complete = snapshot(ref);
  ASSERT_EQ(complete.count("fort.54"), 0u);
  ASSERT_EQ(earlier.count("fort.54"), 1u);
  write(root_ / "garbage.deck", "not a deck\n");

  int mid_moves = 0, before_moves = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const fs::path d = root_ / ("run" + std::to_string(i));
    fs::copy(earlier_dir, d, fs::copy_options::recursive);
    const pid_t pid = start_slowed(d, {program_path("column_sweep")}, root_ / "stop.deck", 8);
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(i * 4000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool journal = fs::exists(d / rp::RunFolder::kPartial / rp::kMovesJournal);
    const Snapshot now = without_partial(snapshot(d));
    // Without a journal the folder holds one run's outputs: the earlier ones,
    // or the killed run's when it was killed after its moves.
    bool done = changed(complete, now).empty();
    if (journal) {
      ++mid_moves;
      done = true;
    } else if (!done) {
      ++before_moves;
      EXPECT_EQ(changed(earlier, now), "");
    }
    // The next run completes what the killed one listed, then refuses its
    // own deck, leaving the folder as it found it.
    EXPECT_EQ(run_program(d, "column_sweep", root_ / "garbage.deck"), 1);
    EXPECT_EQ(changed(done ? complete : earlier, snapshot(d)), "");
    fs::remove_all(d);
  }
  RecordProperty("kills_during_moves", mid_moves);
  RecordProperty("kills_before_moves", before_moves);
  EXPECT_GT(mid_moves, 3) << "kills during the moves";
  EXPECT_GT(before_moves, 0) << "kills before the moves";
}

// A run is handed its folders: the results land in the run folder, the map
// file is read in its own folder (and named as the program's map file), and
// the process's working folder is neither changed nor written to. A map file
// missing there is an input error that leaves the run folder as it was.
TEST_F(Scratch, TheRunFolderIsHandedDownNotEntered) {
  const std::string name = "c_permafrost_map_30";
  const fs::path maps = root_ / "maps", run = root_ / "run";
  fs::create_directories(maps);
  fs::create_directories(run);
  const fs::path here = fs::current_path();
  // What of a run's outputs the working folder holds.
  auto outputs_here = [&] {
    std::vector<std::string> v;
    std::vector<std::string> names = rp::RunFiles::names();
    names.push_back(rp::RunFolder::kPartial);
    for (const std::string& f : names)
      if (fs::exists(fs::symlink_status(here / f))) v.push_back(f);
    return v;
  };
  const std::vector<std::string> here_before = outputs_here();
  struct Case {
    bool map_present;
    int status;
  };
  for (const Case c : {Case{false, rp::kInputErrorStatus}, Case{true, rp::kNormalEnd}}) {
    SCOPED_TRACE(c.map_present ? "map present" : "map missing");
    if (c.map_present)
      fs::copy_file(rp_test::cases_dir() + "/" + name + "/porosity.frac", maps / "porosity.frac");
    std::ifstream deck(rp_test::cases_dir() + "/" + name + "/deck");
    rp::RunRequest req;
    req.deck = &deck;
    req.dir = run.string();
    req.map_dir = maps.string();
    req.summary_path = (root_ / "summary.json").string();
    rp::Out con;
    con.capture();
    rp::RunWorker worker;
    std::FILE* err = std::tmpfile();
    const rp::RunOutcome out =
        rp::run_with_outcome(rp::kColumnSweepB, req, con, err, nullptr, worker);
    std::fclose(err);
    EXPECT_EQ(fs::current_path(), here);
    EXPECT_EQ(out.ending.status, c.status) << out.ending.message;
    EXPECT_EQ(out.committed, c.map_present);
    EXPECT_TRUE(out.summary_written);
    const auto summary = nlohmann::json::parse(read_file((root_ / "summary.json").string()));
    if (c.map_present) {
      for (const std::string& f : rp::RunFiles::names())
        EXPECT_TRUE(fs::is_regular_file(run / f)) << f;
      EXPECT_EQ(summary["inputs"]["map"]["path"], "porosity.frac");
      EXPECT_EQ(summary["inputs"]["map"]["sha256"],
                rp::file_sha256((maps / "porosity.frac").string()));
    } else {
      EXPECT_NE(out.ending.message.find("porosity.frac"), std::string::npos) << out.ending.message;
      EXPECT_EQ(out.ending.message.find(maps.string()), std::string::npos) << out.ending.message;
      EXPECT_TRUE(snapshot(run).empty());
    }
  }
  EXPECT_EQ(outputs_here(), here_before);
}

}  // namespace
