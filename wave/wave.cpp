#include "wave/wave.hpp"
