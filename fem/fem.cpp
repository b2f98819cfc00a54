#include "fem/fem.hpp"
