#include "config/store/MdlRegistry.h"
