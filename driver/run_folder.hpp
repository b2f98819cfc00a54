// The run folder. One run at a time holds it (an advisory lock on the folder
// itself, so that taking it leaves nothing behind). Every output of the run is
// written into a temporary subfolder and moved into place only when the run
// ends, so that an input error or a killed run leaves the earlier results as
// they were and a result name never holds a half-written file.
#pragma once

#include <string>
#include <vector>

namespace rp {

class RunFolder {
 public:
  // Name of the temporary subfolder; a killed run may leave it behind, and
  // the next run in the folder removes it.
  static constexpr const char* kPartial = ".rocklab-partial";

  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // Takes the folder dir (which must exist) for this run: an output error
  // naming the folder when another run holds it, before anything is touched.
  // Then completes the final moves of a run killed during them
  // (driver/journal.hpp), removes what a run killed earlier left and creates
  // the temporary subfolder.
  void acquire(const std::string& dir);
  // Where the output called name is written until the run ends.
  std::string temp_path(const std::string& name) const;
  // Moves every output of names that this run wrote into place (a symbolic
  // link at a result name is replaced, never written through) and removes
  // those it did not write, so that the folder never mixes two runs' files.
  // The moves are listed in a journal first, so that a run killed during
  // them has its moves completed by the next run in the folder.
  void commit(const std::vector<std::string>& names);
  // Drops every output of this run; the folder stays as it was. Once the
  // journal of the moves is written, the outputs are kept for the next run
  // to move into place.
  void discard();
  // Releases the folder (also done by the destructor).
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  std::string dir_;
  std::string partial_;
  int fd_ = -1;
  bool journal_written_ = false;
};

// The path of name in folder dir: name itself in the working folder (".").
std::string in_folder(const std::string& dir, const std::string& name);

// Takes the advisory lock of folder dir for this process: returns the
// descriptor that holds it (closing it releases the lock). An output error
// naming the folder when another run holds it or it cannot be opened.
int lock_folder(const std::string& dir);

}  // namespace rp
