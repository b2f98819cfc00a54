#include "rockphys/rockphys.hpp"
