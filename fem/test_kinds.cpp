// Lookups in the table of tests.
#include "fem/test_kinds.hpp"

#include <cstring>

namespace rp {

const TestInfo* find_test(const char* name) {
  for (const TestInfo& t : kTests)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

const char* test_name(TestKind test) { return test_info(test).name; }

}  // namespace rp
