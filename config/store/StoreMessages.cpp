#include "config/store/StoreMessages.h"
