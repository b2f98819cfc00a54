// The ending of a run: whatever stopped it, its files are flushed and
// closed, the folder's record of the run written, the outputs committed into
// place (or discarded) and the summary written; the run's outcome.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "driver/folder_record.hpp"
#include "driver/run_driver.hpp"
#include "driver/run_size.hpp"
#include "driver/run_state.hpp"
#include "driver/summary.hpp"

namespace rp {

namespace {

// The summary of a run that ended with result.
SummaryInput summary_of(const ProgramConfig& cfg, const RunRequest& req, const Stop& result,
                        RunState* s, const StageTimes& times, const std::string& deck_sha,
                        const std::vector<ReadWarning>& warnings) {
  SummaryInput in;
  in.warnings = &warnings;
  in.cfg = &cfg;
  in.test = req.test;
  in.status = result.status;
  in.message = result.message;
  in.times = times;
  in.deck_input = {req.deck_name, deck_sha};
  if (!s) return in;
  in.progress = s->progress;
  in.deck = &s->deck_as_read;
  in.phiw = &s->phiw;
  in.res = &s->res;
  if (s->progress.assembled) {
    in.unknowns = s->a.n;
    in.stored = s->a.stored();
  }
  if (s->progress.solved) {
    const SolverFigures f = s->solver.figures();
    in.fill_l = f.fill_l;
    in.fill_u = f.fill_u;
  }
  if (s->map->opened) {
    in.map_read = true;
    in.map_input = {s->map->path, file_sha256(s->map->open_path)};
  }
  return in;
}

}  // namespace

int run_program(const ProgramConfig& cfg, std::istream& deck, Out& con, std::FILE* err,
                StageTimes* times) {
  RunRequest req;
  req.deck = &deck;
  return run_program(cfg, req, con, err, times);
}

int run_program(const ProgramConfig& cfg, const RunRequest& req, Out& con, std::FILE* err,
                StageTimes* times) {
  RunWorker worker;
  return run_program(cfg, req, con, err, times, worker);
}

void RunOutcome::fail(const Stop& s) {
  if (!ending.is_io_error()) ending = s;
}

namespace {

// One step of closing a run: a failure it reports goes to the outcome.
template <class Step>
void closing_step(RunOutcome& out, Step&& step) {
  try {
    step();
  } catch (const Stop& s) {
    out.fail(s);
  }
}

// The run in the worker's arrays (made on its first run): the Stop that
// ended it, a refused allocation as an output error saying what the grid's
// arrays need.
Stop guarded_run(const ProgramConfig& cfg, const RunRequest& req, RunWorker& worker,
                 LineReader& deck_reader, std::vector<ReadWarning>& warnings, Out& con,
                 std::FILE* err, StageClock& clock) {
  std::unique_ptr<RunState>& state = worker.state;
  try {
    if (!req.deck)
      input_error("input error: cannot open the deck file " + req.deck_name + ": " +
                  req.deck_error);
    if (state) {
      // The arrays of an earlier run: what tells a run's progress and the
      // map file start anew.
      state->progress = RunProgress{};
      state->map.emplace(cfg.map_reader, req.map_dir);
    } else {
      state = std::make_unique<RunState>(cfg.map_reader, req.map_dir);
    }
    state->map->reader.keep_warnings(&warnings);
    state->choice = req.solver;
    state->keep_grid_arrays = worker.keep_grid_arrays;
    if (!req.folder) state->folder.acquire(req.dir);
    run_deck(cfg, req, *state, req.folder ? *req.folder : state->folder, deck_reader, con, err,
             clock);
  } catch (const Stop& s) {
    return s;
  } catch (const std::bad_alloc&) {
    // what the grid's arrays need, and what the memory (or the address-space
    // limit) allows
    const bool sized = state && state->progress.deck_read;
    const int nx = sized ? state->deck.nx : 1;
    const int ny = sized ? state->deck.ny : 1;
    return Stop{kOutputErrorStatus,
                memory_refusal("cannot allocate the arrays of the run: those of a " +
                                   std::to_string(nx) + " x " + std::to_string(ny) + " grid",
                               startup_bytes(nx, ny))};
  }
  return Stop{};
}

// The outputs move into place unless the input or an output failed: an
// input error leaves the folder as it was.
void commit_outputs(RunOutcome& out, RunFolder& own, const std::vector<std::string>& names) {
  closing_step(out, [&] {
    if (out.ending.is_io_error()) {
      own.discard();
      return;
    }
    try {
      own.commit(names);
    } catch (const Stop&) {
      own.discard();
      throw;
    }
    out.committed = true;
  });
  own.release();
}

}  // namespace

RunOutcome run_with_outcome(const ProgramConfig& cfg, const RunRequest& req, Out& con,
                            std::FILE* err, StageTimes* times, RunWorker& worker) {
  const std::unique_ptr<RunState>& state = worker.state;
  RunOutcome out;
  StageTimes own_times;
  // The folder's own summary, unless --summary names another file.
  const bool folder_summary = req.folder_record && req.summary_path.empty();
  if (!times && (!req.summary_path.empty() || folder_summary)) times = &own_times;
  StageClock clock(times);
  // The bytes of the deck read, for the summary and the folder's copy.
  Sha256 deck_hash;
  std::string deck_text;
  std::istream null_deck(nullptr);
  LineReader deck_reader(req.deck ? *req.deck : null_deck, req.deck_name);
  if (!req.summary_path.empty() || req.folder_record)
    deck_reader.observe([&](std::string_view b) {
      deck_hash.add(b);
      if (req.folder_record) deck_text.append(b);
    });
  // Every warning printed, for the summary.
  std::vector<ReadWarning> warnings;
  deck_reader.keep_warnings(&warnings);
  out.ending = guarded_run(cfg, req, worker, deck_reader, warnings, con, err, clock);

  // Whatever ended the run, every file is flushed and closed.
  closing_step(out, [&] {
    if (state) state->files.close_all();
  });
  closing_step(out, [&] { con.flush(); });
  const std::string deck_sha = req.deck ? deck_hash.hex() : std::string();
  auto summary = [&] {
    return summary_json(summary_of(cfg, req, out.ending, state.get(), times ? *times : own_times,
                                   deck_sha, warnings));
  };
  // The folder the run holds itself (not the caller's).
  RunFolder* own = !req.folder && state && state->folder.held() ? &state->folder : nullptr;
  // The folder's record of the run, moved into place with the results.
  std::vector<std::string> names = RunFiles::names();
  if (req.folder_record && own && !out.ending.is_io_error()) {
    names.insert(names.end(), {"deck", "summary.json"});
    closing_step(out, [&] {
      write_folder_deck(*req.deck, req.deck_is_file, deck_text, *own);
      if (folder_summary) write_file_atomically(own->temp_path("summary.json"), summary());
    });
  }
  if (own) commit_outputs(out, *own, names);
  clock.mark(&StageTimes::close);
  if (!req.summary_path.empty())
    closing_step(out, [&] {
      write_file_atomically(req.summary_path, summary());
      out.summary_written = true;
    });
  if (out.ending.has_message() && err) std::fprintf(err, "%s\n", out.ending.message.c_str());
  return out;
}

int run_program(const ProgramConfig& cfg, const RunRequest& req, Out& con, std::FILE* err,
                StageTimes* times, RunWorker& worker) {
  return run_with_outcome(cfg, req, con, err, times, worker).ending.status;
}

}  // namespace rp
