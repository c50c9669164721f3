#include "quivane_bridge.h"
