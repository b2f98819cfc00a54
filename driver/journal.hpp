// The journal of a run folder's final moves. A run writes every output into
// the folder's temporary subfolder; when it ends, it first writes there, whole
// or not at all, the list of moves that put its outputs in place (and of the
// earlier files it did not write, to be removed), then makes the moves. A run
// killed during the moves leaves the journal behind, and the next run in that
// folder (or a reader of the folder) completes the moves, so that the folder
// ends holding the complete outputs of the killed run.
//
// The journal is the text file "moves" in the temporary subfolder:
//
//   rocklab moves 1
//   move NAME        (the output NAME of the temporary subfolder goes to the folder)
//   remove NAME      (NAME in the folder is a file of an earlier run: removed)
//   end
//
// one entry per line, NAME a plain file name. Completing it: for each "move",
// rename the temporary file over the folder's file when the temporary file is
// still there (else it was moved already); for each "remove", remove the
// folder's file when it is there; then remove the temporary subfolder. Every
// step can be repeated, so a completion that is itself killed is completed by
// the next one. A journal without its first and last lines is not one.
#pragma once

#include <string>
#include <vector>

namespace rp {

inline constexpr const char* kMovesJournal = "moves";

// Writes text into tmp and renames tmp to path, so that path holds the whole
// text or is left as it was. Returns 0, or the errno of the first failure
// (tmp then removed).
int write_via_rename(const std::string& tmp, const std::string& path, const std::string& text);

// Writes the journal of the moves of names (each an output in partial, or a
// name to remove from the folder) into partial; an output error when it cannot
// be written whole, and then nothing is moved.
void write_moves_journal(const std::string& partial, const std::vector<std::string>& names);

// Completes the moves of the journal in partial into dir and removes partial.
// Returns false (and touches nothing) when partial holds no journal. An output
// error naming the file when a move fails; the journal then stays for the next
// attempt.
bool complete_moves(const std::string& dir, const std::string& partial);

}  // namespace rp
