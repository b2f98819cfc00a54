// The deck-field table: the reader follows it, and the Python package's copy
// (python/rocklab/deck_fields.json) is generated from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/deck_fields.hpp"
#include "driver/input.hpp"
#include "driver/programs_json.hpp"
#include "support/cases.hpp"

namespace {

// The committed JSON is the table's own text; after a change of the table,
// write the new text over it (the test leaves it in the build folder).
TEST(DeckFields, ThePythonPackageHoldsTheTableAsGenerated) {
  const std::string want = rp::deck_fields_json();
  const std::string path = std::string(RP_SOURCE_DIR) + "/python/rocklab/deck_fields.json";
  const std::string generated = std::string(RP_BINARY_DIR) + "/deck_fields.json";
  std::ofstream(generated) << want;
  EXPECT_EQ(rp_test::read_file(path), want)
      << "the table changed: copy " << generated << " to " << path;
}

// The facts the Python package keeps about the programs are the programs' own.
TEST(DeckFields, ThePythonPackageHoldsTheProgramFactsAsGenerated) {
  const std::string want = rp::programs_json();
  const std::string path = std::string(RP_SOURCE_DIR) + "/python/rocklab/programs.json";
  const std::string generated = std::string(RP_BINARY_DIR) + "/programs.json";
  std::ofstream(generated) << want;
  EXPECT_EQ(rp_test::read_file(path), want)
      << "the program facts changed: copy " << generated << " to " << path;
}

// Every status appears once, in increasing order, and the meaning the
// summaries give is the table's.
TEST(DeckFields, EveryStatusHasOneEntryAndItsMeaning) {
  int previous = 0;
  for (const rp::StatusInfo* s = rp::status_table_begin(); s != rp::status_table_end(); ++s) {
    EXPECT_LT(previous, s->status) << s->name;
    previous = s->status;
    EXPECT_STREQ(rp::status_meaning(s->status), s->meaning);
  }
  EXPECT_STREQ(rp::status_meaning(7), "unknown status");
}

// Every field of a deck is read into the member the table names: a deck whose
// values are 1, 2, 3, ... in table order reads back as those values.
TEST(DeckFields, TheReaderFillsEveryMemberInTableOrder) {
  std::ostringstream deck;
  const double run_values[] = {10.0, 20.0, 1, 0.3, 2, 3, 1, 0, 2};
  for (std::size_t i = 0; i < rp::kRunFields.size(); ++i) {
    const rp::DeckField& f = rp::kRunFields[i];
    if (f.form == rp::DeckForm::i5)
      deck << rp::edit_i(static_cast<long long>(run_values[i]), 5) << "\n";
    else
      deck << run_values[i] << "\n";
  }
  for (int layer = 1; layer <= 2; ++layer)
    for (std::size_t i = 0; i < rp::kLayerFields.size(); ++i)
      deck << (i == 0 ? std::to_string(layer) : std::to_string(100 * layer + i) + ".0") << "\n";
  std::istringstream in(deck.str());
  rp::LineReader reader(in, "deck");
  rp::Out con;
  con.capture();
  rp::InputDeck d;
  rp::readata(reader, con, d);
  for (std::size_t i = 0; i < rp::kRunFields.size(); ++i)
    EXPECT_EQ(rp::field_value(d, rp::kRunFields[i]), run_values[i]) << rp::kRunFields[i].name;
  for (int layer = 1; layer <= 2; ++layer)
    for (std::size_t i = 1; i < rp::kLayerFields.size(); ++i)
      EXPECT_EQ(rp::field_value(d, rp::kLayerFields[i], layer),
                100.0 * layer + static_cast<double>(i))
          << rp::kLayerFields[i].name << "(" << layer << ")";
  EXPECT_EQ(d.nl(1), 1);
  EXPECT_EQ(d.nl(2), 2);
}

}  // namespace
