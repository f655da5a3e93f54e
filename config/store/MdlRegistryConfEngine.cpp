#include "config/store/MdlRegistryConfEngine.h"
