// The headers every test program shares, compiled once for all of them:
// GoogleTest, the JSON reader and the standard headers they pull in take most
// of a test file's compile time. Only library headers belong here; a project
// header would rebuild every test whenever it changed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
