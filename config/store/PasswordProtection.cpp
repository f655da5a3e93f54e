#include "config/store/PasswordProtection.h"
