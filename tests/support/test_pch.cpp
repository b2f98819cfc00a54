// Compiles the shared test headers once (see test_pch.hpp).
#include "support/test_pch.hpp"
