#include "driver/upscaling.hpp"
